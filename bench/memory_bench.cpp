// get_memory_stats over a workspace with 10,000 memory notes (8,000 daily
// ones, 2,000 others, about 1 KiB each) against reading the same files
// without looking at them, measured in the same run: "speed_vs_plain_read"
// is the statistics' speed as a share of the plain read's. Both run warm
// (the files in the page cache); the median of five repetitions is the
// figure to compare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "core/unique_fd.hpp"
#include "setup/memory_stats.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMemoryFiles = 10000;

const fs::path& memory_state() {
  static const fs::path state = [] {
    const fs::path dir = bench::bench_home() / "memory-state";
    const fs::path memory = dir / "workspace" / "memory";
    fs::create_directories(memory);
    std::string body;
    for (int line = 0; body.size() < 1000; ++line)
      body += fmt::format("- {} the gateway remembered something worth keeping\n", line);
    for (int i = 0; i < kMemoryFiles; ++i) {
      const std::string name = i % 5 == 4 ? fmt::format("note-{}.md", i)
                                          : fmt::format("20{:02}-{:02}-{:02}-{}.md", 10 + i % 15,
                                                        1 + i % 12, 1 + i % 28, i);
      std::ofstream(memory / name, std::ios::binary) << body;
    }
    std::ofstream(dir / "workspace" / "MEMORY.md", std::ios::binary) << body;
    return dir;
  }();
  return state;
}

double g_plain_read_s = 0;

double seconds_per_iteration(Clock::time_point start, const benchmark::State& state) {
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_MemoryFilesPlainRead10k(benchmark::State& state) {
  const fs::path memory = memory_state() / "workspace" / "memory";
  char block[65536];
  auto start = Clock::now();
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(memory)) {
      UniqueFd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
      for (ssize_t n; (n = ::read(fd.get(), block, sizeof block)) > 0;) bytes += static_cast<std::uint64_t>(n);
    }
    benchmark::DoNotOptimize(bytes);
  }
  g_plain_read_s = seconds_per_iteration(start, state);
}

void BM_MemoryStats10k(benchmark::State& state) {
  const std::string home = bench::bench_home().string();
  const std::string dir = memory_state().string();
  MemoryStats stats;
  auto start = Clock::now();
  for (auto _ : state) {
    Result<MemoryStats> collected = collect_memory_stats(home, dir);
    if (!collected) {
      state.SkipWithError(collected.error().c_str());
      return;
    }
    stats = std::move(*collected);
    benchmark::DoNotOptimize(stats);
  }
  const double per = seconds_per_iteration(start, state);
  state.counters["files"] = static_cast<double>(stats.daily_files + stats.other_files);
  if (g_plain_read_s > 0) state.counters["speed_vs_plain_read"] = g_plain_read_s / per;
}

BENCHMARK(BM_MemoryFilesPlainRead10k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MemoryStats10k)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace mossling
