// Transcripts with very long lines (a tool's whole output, a large image),
// read by the chat debug record's count and by the usage summary, each
// against `wc -l` on the same bytes measured in the same run:
// - one line of 200 MB (strict JSON: a text part full of escapes);
// - 16 transcripts of 4 lines of 1, 2, 4 and 8 MB (240 MB).
// Each reader runs in a process of its own, once per repetition, so that its
// peak memory is its own: "peak_vs_line" is that peak above the process's
// memory before the call, over the longest line (goal: about 2); "vs_wc_l" is
// the time over the time of `wc -l` (goal: at most 3), and "cpu_vs_wc_l" the
// same for the processor time both spent, which other load on the machine
// disturbs less. All are the best of the repetitions, as is the baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "chat/chat_debug.hpp"
#include "chat/usage_summary.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 3;

// A message line whose text part holds about `bytes` of tool output as JSON
// writes it (as the stand-in's fixtures do: line breaks, quotes and tabs, each
// an escape).
std::string long_message_line(std::size_t bytes, std::uint64_t output_tokens) {
  const std::string chunk = R"($ ls -l \"src\"\n\tfile_0001.txt  4096 bytes\n)";
  std::string text;
  text.reserve(bytes + chunk.size());
  while (text.size() < bytes) text += chunk;
  return fmt::format(
      R"({{"type":"message","timestamp":"2025-03-14T10:00:00Z","message":{{"role":"assistant","model":"m",)"
      R"("content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":1,"output_tokens":{}}}}}}})",
      text, output_tokens);
}

struct Store {
  fs::path state_dir;
  fs::path main_transcript;  // the transcript the debug record counts
  std::size_t longest_line = 0;
};

fs::path sessions_dir(const fs::path& state) { return state / "agents" / "main" / "sessions"; }

const Store& one_long_line() {
  static const Store store = [] {
    Store s;
    s.state_dir = bench::bench_home() / "long-line-store";
    fs::create_directories(sessions_dir(s.state_dir));
    std::ofstream(sessions_dir(s.state_dir) / "sessions.json") << R"({"agent:main:main":{"sessionId":"big"}})";
    s.main_transcript = sessions_dir(s.state_dir) / "big.jsonl";
    const std::string line = long_message_line(200'000'000, 7);
    std::ofstream(s.main_transcript, std::ios::binary) << line << '\n';
    s.longest_line = line.size();
    return s;
  }();
  return store;
}

const Store& many_long_lines() {
  static const Store store = [] {
    Store s;
    s.state_dir = bench::bench_home() / "multi-mb-store";
    fs::create_directories(sessions_dir(s.state_dir));
    for (int t = 0; t < 16; ++t) {
      const fs::path path = sessions_dir(s.state_dir) / fmt::format("t{:02}.jsonl", t);
      std::ofstream out(path, std::ios::binary);
      for (int l = 0; l < 4; ++l) {
        // Growing along each transcript, as a session's outputs do.
        const std::string line = long_message_line(std::size_t{1'000'000} << l, 3);
        out << line << '\n';
        s.longest_line = std::max(s.longest_line, line.size());
      }
      if (t == 0) s.main_transcript = path;
    }
    std::ofstream(sessions_dir(s.state_dir) / "sessions.json") << R"({"agent:main:main":{"sessionId":"t00"}})";
    return s;
  }();
  return store;
}

// The files of the store, as wc reads them.
std::vector<std::string> files_of(const Store& s, bool all) {
  if (!all) return {s.main_transcript.string()};
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(sessions_dir(s.state_dir)))
    if (e.path().extension() == ".jsonl") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

double cpu_seconds(const struct rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = std::numeric_limits<double>::max();
  double cpu_seconds = std::numeric_limits<double>::max();
  double peak_bytes = std::numeric_limits<double>::max();  // above the resident memory before the call

  void keep_best(const Run& r) {
    seconds = std::min(seconds, r.seconds);
    cpu_seconds = std::min(cpu_seconds, r.cpu_seconds);
    peak_bytes = std::min(peak_bytes, r.peak_bytes);
  }
};

Run best_wc(const std::vector<std::string>& files) {
  Run best;
  for (int i = 0; i < kRepetitions; ++i) {
    SpawnOptions o;
    o.argv = {"wc", "-l"};
    o.argv.insert(o.argv.end(), files.begin(), files.end());
    o.stdout_mode = Stdio::null;
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    Result<ChildProcess> child = ChildProcess::spawn(o);
    if (!child || !child->wait()) return {};
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_CHILDREN, &after);
    r.cpu_seconds = cpu_seconds(after) - cpu_seconds(before);
    r.peak_bytes = 0;
    best.keep_best(r);
  }
  return best;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Runs `work` in a child process; its time and its peak memory.
Run run_in_child(const std::function<void()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    const long before_kib = resident_kib();
    struct rusage at_start {};
    ::getrusage(RUSAGE_SELF, &at_start);
    const double start_cpu = cpu_seconds(at_start);
    const auto start = Clock::now();
    work();
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    r.cpu_seconds = cpu_seconds(usage) - start_cpu;
    r.peak_bytes = static_cast<double>(usage.ru_maxrss - before_kib) * 1024.0;
    (void)!::write(ends[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(ends[1]);
  Run r;
  if (::read(ends[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Run{0, 0, 0};
  ::close(ends[0]);
  ::waitpid(pid, nullptr, 0);
  return r;
}

void report(benchmark::State& state, const Store& store, bool all_files, const std::function<void()>& work) {
  const std::vector<std::string> files = files_of(store, all_files);
  const Run wc = best_wc(files);
  Run best;
  for (auto _ : state) {
    const Run r = run_in_child(work);
    state.SetIterationTime(r.seconds);
    best.keep_best(r);
  }
  state.counters["vs_wc_l"] = wc.seconds > 0 ? best.seconds / wc.seconds : 0;
  state.counters["cpu_vs_wc_l"] = wc.cpu_seconds > 0 ? best.cpu_seconds / wc.cpu_seconds : 0;
  state.counters["peak_vs_line"] = best.peak_bytes / static_cast<double>(store.longest_line);
  state.counters["wc_l_ms"] = wc.seconds * 1000;
  std::uint64_t bytes = 0;
  for (const std::string& file : files) bytes += fs::file_size(file);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

EnvSnapshot snapshot_of(const Store& store) {
  EnvSnapshot snap;
  snap.home = bench::bench_home().string();
  snap.state_dir = store.state_dir.string();
  return snap;
}

void BM_DebugCountOneLine200MB(benchmark::State& state) {
  const Store& s = one_long_line();
  report(state, s, false, [&] {
    if (count_history_messages(s.main_transcript.string()) != 1) ::_exit(1);
  });
}

void BM_UsageSummaryOneLine200MB(benchmark::State& state) {
  const Store& s = one_long_line();
  report(state, s, true, [&] {
    if (compute_usage_summary(snapshot_of(s)).output_tokens != 7) ::_exit(1);
  });
}

void BM_DebugCountMultiMegabyteLines(benchmark::State& state) {
  const Store& s = many_long_lines();
  report(state, s, false, [&] {
    if (count_history_messages(s.main_transcript.string()) != 4) ::_exit(1);
  });
}

void BM_UsageSummaryMultiMegabyteLines(benchmark::State& state) {
  const Store& s = many_long_lines();
  report(state, s, true, [&] {
    if (compute_usage_summary(snapshot_of(s)).output_tokens != 16 * 4 * 3) ::_exit(1);
  });
}

BENCHMARK(BM_DebugCountOneLine200MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_UsageSummaryOneLine200MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_DebugCountMultiMegabyteLines)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRepetitions);
BENCHMARK(BM_UsageSummaryMultiMegabyteLines)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRepetitions);

}  // namespace
}  // namespace mossling
