// The gateway's connection settings as chat and the proxy read them on every
// request: read_gateway_config + read_gateway_port on a ~200 KB JSON5
// tidewell.json. "vs_plain_read" is the time per call divided by a plain read
// of the same file's bytes in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/unique_fd.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// A configuration as people grow it: comments, unquoted keys, many agents.
std::string make_config_text() {
  std::string text =
      "// tidewell configuration\n{\n  gateway: {\n    port: 18789, // loopback only\n"
      "    auth: { token: 'qm_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' "
      "},\n"
      "    http: { endpoints: { responses: { enabled: true, }, }, },\n  },\n  agents: { list: [\n";
  for (int i = 0; text.size() < 200 * 1024; ++i) {
    text += fmt::format(
        "    {{ id: 'agent-{0}', name: \"Helper number {0}\", /* tuned by hand */\n"
        "      model: {{ primary: 'provider/model-large', fallbacks: ['provider/model-small'] }},\n"
        "      workspace: '~/.tidewell/workspace-{0}', maxTokens: {1}, enabled: {2}, }},\n",
        i, 4096 + i, i % 3 != 0);
  }
  text += "  ], },\n}\n";
  return text;
}

// A private HOME holding the file; the log lines of the reader go there too.
struct Fixture {
  fs::path home;
  fs::path config;
  Fixture() {
    char pattern[] = "/tmp/mossling-bench-XXXXXX";
    home = ::mkdtemp(pattern);
    ::setenv("HOME", home.c_str(), 1);
    config = tidewell_config_path(home.string());
    fs::create_directories(config.parent_path());
    std::ofstream(config, std::ios::binary) << make_config_text();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double g_plain_ns = 0;

void BM_PlainReadOfTheFile(benchmark::State& state) {
  const Fixture& f = fixture();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    UniqueFd fd(::open(f.config.c_str(), O_RDONLY | O_CLOEXEC));
    Result<std::string> bytes = read_all(fd.get());
    benchmark::DoNotOptimize(bytes);
  }
  g_plain_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(fs::file_size(f.config));
}

void BM_ReadGatewayConfigAndPort(benchmark::State& state) {
  const Fixture& f = fixture();
  EnvSnapshot snap = read_env_snapshot().value();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Result<GatewayConnectionConfig> config = read_gateway_config(snap);
    if (!config) state.SkipWithError(config.error().c_str());
    benchmark::DoNotOptimize(config);
    benchmark::DoNotOptimize(read_gateway_port(f.home.string()));
  }
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  if (g_plain_ns > 0) state.counters["vs_plain_read"] = ns / g_plain_ns;
}

BENCHMARK(BM_PlainReadOfTheFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadGatewayConfigAndPort)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mossling
