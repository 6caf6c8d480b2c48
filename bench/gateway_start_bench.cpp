// From the page's ensure_gateway_running to a gateway that answers /health,
// with the stand-in gateway and the real timing (the first poll comes one
// second after the spawn). Each repetition starts from a stopped gateway;
// read the median.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "app/recording_app_handle.hpp"
#include "commands/run_events.hpp"
#include "gateway/tidewell_config.hpp"
#include "support/loopback.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;


// A private HOME whose tidewell.json names a free port, and a PATH that finds
// the stand-in first.
struct StartFixture {
  fs::path root;
  StartFixture() {
    char pattern[] = "/tmp/mossling-bench-start-XXXXXX";
    root = ::mkdtemp(pattern);
    const fs::path home = root / "home";
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(TIDEWELL_BIN, bin / "tidewell");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PATH", fmt::format("{}:{}", bin.string(), ::getenv("PATH")).c_str(), 1);
    ::setenv("TIDEWELL_FAKE_DATED_LOG_DIR", (root / "dated").c_str(), 1);
    fs::create_directories(tidewell_config_path(home.string()).parent_path());
    std::ofstream(tidewell_config_path(home.string()))
        << fmt::format(R"({{"gateway":{{"port":{}}}}})", test::free_loopback_port());
  }
  ~StartFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Answer ensure(const std::shared_ptr<RecordingAppHandle>& app) {
  auto done = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = done->get_future();
  CommandCall call{"ensure_gateway_running", CommandArgs::from_json(json::object()),
                   Responder([done](Answer a) { done->set_value(std::move(a)); }), "main", app};
  dispatch_command(call);
  return answer.get();
}

void BM_EnsureGatewayRunningToHealthy(benchmark::State& state) {
  static StartFixture fixture;
  for (auto _ : state) {
    auto app = std::make_shared<RecordingAppHandle>();
    auto start = std::chrono::steady_clock::now();
    Answer a = ensure(app);
    auto took = std::chrono::steady_clock::now() - start;
    if (!a.ok || a.text.find("Gateway started successfully.") == std::string::npos)
      state.SkipWithError(a.text.c_str());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    shutdown_gateway_child(app->state<GatewayState>());
  }
}

BENCHMARK(BM_EnsureGatewayRunningToHealthy)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mossling
