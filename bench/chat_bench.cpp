// Chat paths that grow with a heavy user's data, each against a baseline
// measured in the same run:
// - list_chat_sessions on a 20,000-entry sessions.json (the stand-in's fixture
//   writer) vs a plain strict nlohmann parse of the same file: "vs_parse"
//   (goal: below 3);
// - get_tidewell_chat_history with limit 50 on a 200 MB transcript vs reading
//   the same bytes line by line without parsing: "vs_line_read" (goal: below 3);
//   the whole history without a limit is shown for comparison;
// - the delta relay of send_tidewell_message from the stand-in gateway's
//   fastest reply (one character per delta, no pauses): "deltas_per_s".
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "bench_store.hpp"
#include "chat/chat_history.hpp"
#include "chat/send_message.hpp"
#include "chat/session_list.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/line_reader.hpp"
#include "core/unique_fd.hpp"
#include "support/loopback.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::bench_home;
using bench::write_store;

const fs::path& index_store() {
  static const fs::path dir = [] {
    fs::path d = bench_home() / "index-store";
    write_store(d, {"--sessions", "20000"});
    return d;
  }();
  return dir;
}

const fs::path& transcript_store() {
  static const fs::path dir = [] {
    fs::path d = bench_home() / "transcript-store";
    write_store(d, {"--sessions", "1", "--transcript-bytes", "200M"});
    return d;
  }();
  return dir;
}

std::string read_whole(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Result<std::string> text = read_all(fd.get());
  if (!text) throw std::runtime_error(text.error());
  return *text;
}

fs::path the_transcript() {
  for (const auto& entry : fs::directory_iterator(transcript_store() / "agents/main/sessions"))
    if (entry.path().extension() == ".jsonl") return entry.path();
  throw std::runtime_error("no transcript");
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Time per iteration of the baselines, kept for the ratios.
double g_parse_s = 0;
double g_line_read_s = 0;

void BM_IndexStrictParse(benchmark::State& state) {
  const fs::path index = index_store() / "agents/main/sessions/sessions.json";
  std::size_t bytes = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    std::string text = read_whole(index);
    bytes = text.size();
    json tree = json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  g_parse_s = seconds_since(start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ListChatSessions20k(benchmark::State& state) {
  EnvSnapshot snap;
  snap.home = bench_home().string();
  snap.state_dir = index_store().string();
  std::size_t listed = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    auto list = list_chat_sessions(snap, "main");
    if (!list) state.SkipWithError(list.error().c_str());
    listed = list->size();
    benchmark::DoNotOptimize(list);
  }
  const double per = seconds_since(start) / static_cast<double>(state.iterations());
  state.counters["listed"] = static_cast<double>(listed);
  if (g_parse_s > 0) state.counters["vs_parse"] = per / g_parse_s;
}

void BM_TranscriptLineRead200MB(benchmark::State& state) {
  const fs::path transcript = the_transcript();
  std::uint64_t bytes = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    UniqueFd fd(::open(transcript.c_str(), O_RDONLY | O_CLOEXEC));
    LineReader lines(fd.get());
    std::size_t count = 0;
    bytes = 0;
    for (std::string line; lines.next(line);) {
      ++count;
      bytes += lines.bytes_read();
    }
    benchmark::DoNotOptimize(count);
  }
  g_line_read_s = seconds_since(start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void run_history(benchmark::State& state, std::optional<std::uint32_t> limit) {
  ::setenv("TIDEWELL_STATE_DIR", transcript_store().c_str(), 1);
  const auto bytes = static_cast<std::int64_t>(fs::file_size(the_transcript()));
  std::size_t items = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    auto history = get_tidewell_chat_history(limit, std::nullopt, std::nullopt);
    items = history.size();
    benchmark::DoNotOptimize(history);
  }
  const double per = seconds_since(start) / static_cast<double>(state.iterations());
  ::unsetenv("TIDEWELL_STATE_DIR");
  state.counters["items"] = static_cast<double>(items);
  // Bytes of the transcript answered for, read or not.
  state.SetBytesProcessed(state.iterations() * bytes);
  if (g_line_read_s > 0) state.counters["vs_line_read"] = per / g_line_read_s;
}

void BM_ChatHistoryLimit50(benchmark::State& state) { run_history(state, 50); }
void BM_ChatHistoryAll(benchmark::State& state) { run_history(state, std::nullopt); }

// Counts events; nothing is recorded, so the relay itself is measured.
class CountingAppHandle final : public AppHandle {
 public:
  CountingAppHandle() : AppHandle(std::make_shared<ManagedState>()) {}
  void emit_json(std::string_view event, std::string) override {
    if (event == "tidewell-delta") ++deltas;
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void show_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  std::uint64_t deltas = 0;
};


// The relay of a reply whose every delta is a chunk of its own (`flood` 0),
// or of a flood: a million deltas written in chunks of 64 KiB, as fast as the
// relay reads them.
void run_delta_relay(benchmark::State& state, std::size_t flood) {
  const fs::path home = bench_home();
  fs::create_directories(home / ".tidewell");
  const std::uint16_t port = test::free_loopback_port();
  std::ofstream(home / ".tidewell/tidewell.json", std::ios::trunc)
      << json{{"gateway", {{"port", port}, {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}}}.dump();
  SpawnOptions o;
  o.argv = {TIDEWELL_BIN, "gateway"};
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  o.env = {{"TIDEWELL_FAKE_REPLY", std::string(20000, 'x')},
           {"TIDEWELL_FAKE_DELTA_CHARS", "1"},
           {"TIDEWELL_FAKE_LOG", "none"}};
  if (flood > 0) o.env.emplace_back("TIDEWELL_FAKE_FLOOD_DELTAS", std::to_string(flood));
  Result<ChildProcess> gateway = ChildProcess::spawn(o);
  if (!gateway) {
    state.SkipWithError(gateway.error().c_str());
    return;
  }
  // Wait until it listens: a message that fails only while it starts.
  CountingAppHandle app;
  for (int i = 0; i < 500 && !send_tidewell_message(app, "warm-up", std::nullopt).ok(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  app.deltas = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    Result<void> sent = send_tidewell_message(app, "go", std::nullopt);
    if (!sent) state.SkipWithError(sent.error().c_str());
  }
  state.counters["deltas_per_s"] = static_cast<double>(app.deltas) / seconds_since(start);
  (void)gateway->kill(SIGKILL);
  (void)gateway->wait();
}

BENCHMARK(BM_IndexStrictParse)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ListChatSessions20k)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TranscriptLineRead200MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatHistoryLimit50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatHistoryAll)->Unit(benchmark::kMillisecond)->Iterations(2);
void BM_DeltaRelay(benchmark::State& state) { run_delta_relay(state, 0); }
void BM_DeltaRelayFlood(benchmark::State& state) { run_delta_relay(state, 1'000'000); }

BENCHMARK(BM_DeltaRelay)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeltaRelayFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace mossling
