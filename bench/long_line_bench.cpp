// Big files the program reads, each against a plain read of the same bytes
// measured in the same run (`wc -l`, `tail`, `b2sum`):
// - transcripts with very long lines (a tool's whole output, a large image),
//   read by the chat debug record's count, the usage summary, the chat
//   history (forwards, and from the end with a limit) and the session list:
//   one line of 200 MB (strict JSON: a text part full of escapes), longer
//   than any reader may hold, so each reads it to its end and takes it as
//   its keys say (its role before its content, and after it); 16 transcripts of 4 lines of 1, 2, 4 and 8 MB (240
//   MB); and the session list's previews of first messages of 60 MB, in one
//   transcript and in eight, and the history of the one, shown whole;
// - the gateway log snapshot's last 200 lines of a 300 MB log;
// - the bug bundle's last 500 lines of a 182 MB daily log;
// - the updater's download and signature check of a 300 MiB artifact.
// Each reader runs in a process of its own, once per repetition, so that its
// peak memory is its own: "peak_vs_line" is that peak above the process's
// memory before the call, over the longest line (goal: about 2; "peak_MB" in
// megabytes where no line is long); "vs_wc_l" is the time over the time of
// `wc -l` (goal: at most 3), "vs_tail" over `tail -n` of the same lines, and
// "cpu_vs_..." the same for the processor time both spent, which other load
// on the machine disturbs less. All are the best of the repetitions, as is
// the baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "bench_store.hpp"
#include "chat/chat_debug.hpp"
#include "chat/chat_history.hpp"
#include "chat/session_list.hpp"
#include "chat/usage_summary.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "desktop/bug_report.hpp"
#include "gateway/gateway_logs.hpp"
#include "minisign_signer.hpp"
#include "shell/updater.hpp"
#include "update_server.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 3;

// A message line whose text part holds about `bytes` of tool output as JSON
// writes it (as the stand-in's fixtures do: line breaks, quotes and tabs, each
// an escape).
// With `role_last`, the message's role comes after its content, as some
// writers put it.
std::string long_message_line(std::size_t bytes, std::uint64_t output_tokens, const char* role = "assistant",
                              bool role_last = false) {
  const std::string chunk = R"($ ls -l \"src\"\n\tfile_0001.txt  4096 bytes\n)";
  std::string text;
  text.reserve(bytes + chunk.size());
  while (text.size() < bytes) text += chunk;
  const std::string role_member = fmt::format(R"("role":"{}")", role);
  return fmt::format(
      R"({{"type":"message","timestamp":"2025-03-14T10:00:00Z","message":{{{}"model":"m",)"
      R"("content":[{{"type":"text","text":"{}"}}],"usage":{{"input_tokens":1,"output_tokens":{}}}{}}}}})",
      role_last ? "" : role_member + ",", text, output_tokens, role_last ? "," + role_member : "");
}

struct Store {
  fs::path state_dir;
  fs::path main_transcript;  // the transcript the debug record counts
  std::size_t longest_line = 0;
};

fs::path sessions_dir(const fs::path& state) { return state / "agents" / "main" / "sessions"; }

Store make_one_long_line(const char* folder, bool role_last) {
  Store s;
  s.state_dir = bench::bench_home() / folder;
  fs::create_directories(sessions_dir(s.state_dir));
  std::ofstream(sessions_dir(s.state_dir) / "sessions.json") << R"({"agent:main:main":{"sessionId":"big"}})";
  s.main_transcript = sessions_dir(s.state_dir) / "big.jsonl";
  const std::string line = long_message_line(200'000'000, 7, "assistant", role_last);
  std::ofstream(s.main_transcript, std::ios::binary) << line << '\n';
  s.longest_line = line.size();
  return s;
}

const Store& one_long_line() {
  static const Store store = make_one_long_line("long-line-store", false);
  return store;
}

// The same line with its role after its content.
const Store& one_long_line_role_last() {
  static const Store store = make_one_long_line("long-line-role-last-store", true);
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

// `count` sessions whose first message is a user's of 60 MB (a pasted file),
// answered in a short line.
const Store& sixty_megabyte_sessions(int count) {
  static std::map<int, Store> stores;
  if (auto it = stores.find(count); it != stores.end()) return it->second;
  Store s;
  s.state_dir = bench::bench_home() / fmt::format("sixty-mb-store-{}", count);
  fs::create_directories(sessions_dir(s.state_dir));
  const std::string line = long_message_line(60'000'000, 0, "user");
  const std::string answer = long_message_line(100, 5);
  std::string index = "{";
  for (int t = 0; t < count; ++t) {
    const std::string id = fmt::format("t{}", t);
    std::ofstream(sessions_dir(s.state_dir) / (id + ".jsonl"), std::ios::binary) << line << '\n' << answer << '\n';
    index += fmt::format(R"({}"agent:main:mossling-{}":{{"sessionId":"{}","updatedAt":{}}})", t ? "," : "", id, id, t);
    if (t == 0) s.main_transcript = sessions_dir(s.state_dir) / (id + ".jsonl");
  }
  std::ofstream(sessions_dir(s.state_dir) / "sessions.json") << index << "}";
  s.longest_line = line.size();
  return stores.emplace(count, std::move(s)).first->second;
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

// A plain program over the same bytes, the best of the repetitions.
Run best_baseline(const std::vector<std::string>& argv) {
  Run best;
  for (int i = 0; i < kRepetitions; ++i) {
    SpawnOptions o;
    o.argv = argv;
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

struct Baseline {
  std::string name;  // "wc_l", "tail", ...
  std::vector<std::string> argv;
};

std::vector<std::string> with_files(std::vector<std::string> argv, const std::vector<std::string>& files) {
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

// Runs `work` once per iteration in a child; its best time and peak against
// the baselines. The peak is reported over `peak_unit` bytes as `peak_name`.
void report(benchmark::State& state, const std::function<void()>& work, const std::vector<Baseline>& baselines,
            const std::vector<std::string>& files, const char* peak_name, double peak_unit) {
  std::vector<Run> base;
  for (const Baseline& b : baselines) base.push_back(best_baseline(b.argv));
  Run best;
  for (auto _ : state) {
    const Run r = run_in_child(work);
    state.SetIterationTime(r.seconds);
    best.keep_best(r);
  }
  for (std::size_t i = 0; i < baselines.size(); ++i) {
    const std::string& name = baselines[i].name;
    state.counters["vs_" + name] = base[i].seconds > 0 ? best.seconds / base[i].seconds : 0;
    state.counters["cpu_vs_" + name] = base[i].cpu_seconds > 0 ? best.cpu_seconds / base[i].cpu_seconds : 0;
    state.counters[name + "_ms"] = base[i].seconds * 1000;
  }
  state.counters[peak_name] = best.peak_bytes / peak_unit;
  std::uint64_t bytes = 0;
  for (const std::string& file : files) bytes += fs::file_size(file);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// The transcripts' rows: against `wc -l`, the peak over the longest line.
void report(benchmark::State& state, const Store& store, bool all_files, const std::function<void()>& work) {
  const std::vector<std::string> files = files_of(store, all_files);
  report(state, work, {{"wc_l", with_files({"wc", "-l"}, files)}}, files, "peak_vs_line",
         static_cast<double>(store.longest_line));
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
    // The line counts as its keys say: its model and its usage after the text.
    const UsageSummary summary = compute_usage_summary(snapshot_of(s));
    if (summary.sessions.size() != 1 || summary.sessions[0].model != "m" || summary.output_tokens != 7) ::_exit(1);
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

// The chat history and the session list read long lines as the debug record
// does. A line longer than any JSON from outside (the 200 MB one) is no
// message the page can show whole: it is read to its end and shown as the
// message of its role that is too long to show, wherever the role lies.
void with_state_dir(const Store& s, const std::function<void()>& work) {
  ::setenv("TIDEWELL_STATE_DIR", s.state_dir.c_str(), 1);
  work();
}

constexpr std::string_view kTooLong200MB = "This message is too long to show (200 MB).";

void BM_ChatHistoryOneLine200MB(benchmark::State& state) {
  const Store& s = one_long_line();
  report(state, s, false, [&] {
    with_state_dir(s, [] {
      const std::vector<ChatHistoryItem> items = get_tidewell_chat_history(std::nullopt, std::nullopt, std::nullopt);
      if (items.size() != 1 || items[0].text != kTooLong200MB) ::_exit(1);
    });
  });
}

void BM_ChatHistoryOneLine200MBRoleLast(benchmark::State& state) {
  const Store& s = one_long_line_role_last();
  report(state, s, false, [&] {
    with_state_dir(s, [] {
      const std::vector<ChatHistoryItem> items = get_tidewell_chat_history(std::nullopt, std::nullopt, std::nullopt);
      if (items.size() != 1 || items[0].role != "assistant" || items[0].text != kTooLong200MB) ::_exit(1);
    });
  });
}

// A message of 60 MB (a pasted file) is shown whole: its text is made once.
void BM_ChatHistoryOneLine60MB(benchmark::State& state) {
  const Store& s = sixty_megabyte_sessions(1);
  report(state, s, false, [&] {
    with_state_dir(s, [] {
      const std::vector<ChatHistoryItem> items =
          get_tidewell_chat_history(std::nullopt, std::string("agent:main:mossling-t0"), std::nullopt);
      // Its escapes ("\n", "\"") are a byte each once read.
      if (items.size() != 2 || items[0].text.size() < 50'000'000) ::_exit(1);
    });
  });
}

void BM_ChatHistoryLimitOneLine200MB(benchmark::State& state) {
  const Store& s = one_long_line();
  report(state, s, false, [&] {
    with_state_dir(s, [] {
      const std::vector<ChatHistoryItem> items = get_tidewell_chat_history(50, std::nullopt, std::nullopt);
      if (items.size() != 1 || items[0].text != kTooLong200MB) ::_exit(1);
    });
  });
}

void BM_SessionListOneLine200MB(benchmark::State& state) {
  const Store& s = one_long_line();
  report(state, s, false, [&] {
    Result<std::vector<ChatSessionSummary>> list = list_chat_sessions(snapshot_of(s), "main");
    if (!list || list->size() != 1 || (*list)[0].first_assistant_message != kTooLong200MB) ::_exit(1);
  });
}

// The previews of first messages of 60 MB: only as much of each is read as a
// preview shows, the rest of its line is passed over to the next.
void session_list_of_sixty_megabytes(benchmark::State& state, int sessions) {
  const Store& s = sixty_megabyte_sessions(sessions);
  report(state, s, true, [&] {
    Result<std::vector<ChatSessionSummary>> list = list_chat_sessions(snapshot_of(s), "main");
    if (!list || list->size() != static_cast<std::size_t>(sessions)) ::_exit(1);
    for (const ChatSessionSummary& summary : *list) {
      if (!summary.first_user_message || summary.first_user_message->size() != 103 ||
          !summary.first_assistant_message)
        ::_exit(1);
    }
  });
}

void BM_SessionListOneLine60MB(benchmark::State& state) { session_list_of_sixty_megabytes(state, 1); }
void BM_SessionListEightSessions60MB(benchmark::State& state) { session_list_of_sixty_megabytes(state, 8); }

void BM_ChatHistoryMultiMegabyteLines(benchmark::State& state) {
  const Store& s = many_long_lines();
  report(state, s, false, [&] {
    with_state_dir(s, [] {
      if (get_tidewell_chat_history(std::nullopt, std::nullopt, std::nullopt).size() != 4) ::_exit(1);
    });
  });
}

// ---- Logs: the last lines of big files -------------------------------------

// JSON log lines of about 150 bytes, `bytes` of them in all.
void write_log_file(const fs::path& path, std::uint64_t bytes, const char* service) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  for (std::uint64_t written = 0, n = 0; written < bytes; ++n) {
    chunk += fmt::format(R"({{"t":"2026-06-03T09:05:07.042+02:00","l":"INFO","s":"{}","f":"src/x.cpp:12",)"
                         R"("m":"step {}: the work goes on, nothing to see here"}})"
                         "\n",
                         service, n);
    if (chunk.size() > (1u << 20)) {
      out << chunk;
      written += chunk.size();
      chunk.clear();
    }
  }
  out << chunk;
}

const fs::path& gateway_log_300mb() {
  static const fs::path path = [] {
    fs::path p = bench::bench_home() / "gateway-log" / "gateway.log";
    write_log_file(p, 300'000'000, "gateway");
    return p;
  }();
  return path;
}

const fs::path& daily_log_182mb() {
  static const fs::path path = [] {
    fs::path p = bench::bench_home() / "bundle-logs" / fmt::format("mossling-{}.log", format_local_date(now()));
    write_log_file(p, 182'000'000, "system");
    return p;
  }();
  return path;
}

void BM_GatewayLogSnapshot300MB(benchmark::State& state) {
  const std::string path = gateway_log_300mb().string();
  report(
      state,
      [&] {
        Result<GatewayLogLines> tail = read_gateway_log_lines(path, 200);
        if (!tail || tail->lines.size() != 200) ::_exit(1);
      },
      {{"tail", {"tail", "-n", "200", path}}, {"wc_l", {"wc", "-l", path}}}, {path}, "peak_MB", 1e6);
}

void BM_BugBundleLog182MB(benchmark::State& state) {
  const fs::path path = daily_log_182mb();
  report(
      state,
      [&] {
        if (read_recent_daily_log(path.parent_path(), "mossling", now()).empty()) ::_exit(1);
      },
      {{"tail", {"tail", "-n", "500", path.string()}}, {"wc_l", {"wc", "-l", path.string()}}}, {path.string()},
      "peak_MB", 1e6);
}

// ---- The updater: an artifact of 300 MiB ----------------------------------

struct UpdateSetup {
  update_standin::SigningKey key = update_standin::generate_signing_key();
  update_standin::UpdateServer server;
  fs::path folder;
  fs::path artifact_copy;  // the same bytes, for the baseline
  UpdateRelease release;
  std::uint64_t size = 0;
};

UpdateSetup& update_setup() {
  static UpdateSetup* setup = [] {
    auto* u = new UpdateSetup;  // lives for the whole run, its server too
    u->size = 300ull << 20;
    std::string artifact(u->size, '\0');
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i + 8 <= artifact.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(artifact.data() + i, &x, 8);
    }
    u->folder = bench::bench_home() / "update";
    fs::create_directories(u->folder);
    u->artifact_copy = u->folder / "artifact.bin";
    std::ofstream(u->artifact_copy, std::ios::binary) << artifact;
    if (!u->server.start()) std::abort();
    update_standin::Route route;
    route.content_type = "application/octet-stream";
    route.body = std::move(artifact);
    const std::string signature = update_standin::sign_release(u->key, route.body, "0.2.0");
    u->server.set_route("/artifact", std::move(route));
    update_standin::Route manifest;
    manifest.body = update_standin::release_manifest("0.2.0", "", "", u->server.base_url() + "/artifact", signature,
                                                     u->size);
    u->server.set_route("/linux/x86_64/0.1.2026060301", manifest);
    Result<std::optional<UpdateRelease>> found = [&] {
      return Updater(resolve_update_settings(u->server.base_url() + "/{{target}}/{{arch}}/{{current_version}}",
                                             update_standin::public_key_setting(u->key)),
                     "0.1.2026060301", u->folder / "mossling")
          .check();
    }();
    if (!found || !*found) std::abort();
    u->release = **found;
    return u;
  }();
  return *setup;
}

void BM_UpdaterDownload300MiB(benchmark::State& state) {
  UpdateSetup& u = update_setup();
  report(
      state,
      [&] {
        Updater updater(resolve_update_settings(u.server.base_url() + "/{{target}}/{{arch}}/{{current_version}}",
                                                update_standin::public_key_setting(u.key)),
                        "0.1.2026060301", u.folder / "mossling");
        Result<VerifiedArtifact> verified = updater.download(u.release, {});
        if (!verified || verified->size() != u.size) ::_exit(1);
      },
      {{"b2sum", {"b2sum", u.artifact_copy.string()}}}, {u.artifact_copy.string()}, "peak_vs_artifact",
      static_cast<double>(u.size));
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

BENCHMARK(BM_ChatHistoryOneLine200MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_ChatHistoryOneLine200MBRoleLast)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRepetitions);
BENCHMARK(BM_ChatHistoryOneLine60MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_ChatHistoryLimitOneLine200MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRepetitions);
BENCHMARK(BM_SessionListOneLine200MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_SessionListOneLine60MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_SessionListEightSessions60MB)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRepetitions);
BENCHMARK(BM_ChatHistoryMultiMegabyteLines)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRepetitions);
BENCHMARK(BM_GatewayLogSnapshot300MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_BugBundleLog182MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);
BENCHMARK(BM_UpdaterDownload300MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRepetitions);

}  // namespace
}  // namespace mossling
