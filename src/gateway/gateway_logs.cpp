/*
 * Finds the gateway's most recently written log and either answers its last lines once or follows
 * it, emitting what is added as events. Both commands pick the file through gateway_log_candidates
 * and newest_gateway_log; a tail picks once and stays with that file. The tail runs as a task of
 * its own and ends when its stop flag is set. That flag sits in GatewayState, where
 * stop_gateway_log_tail sets it and a new tail sets the old one before putting its own in place.
 */
#include "gateway/gateway_logs.hpp"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/env.hpp"
#include "core/last_lines.hpp"
#include "core/line_reader.hpp"
#include "core/log_sample.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/os_error.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "gateway/gateway_child.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "gateway";
constexpr std::size_t kPreviewBytes = 100;
// The most the lines of one snapshot may hold together. The log itself may
// be of any size: only the lines answered are read, from its end.
constexpr std::uint64_t kMaxSnapshotBytes = std::uint64_t{1} << 30;

// The byte-wise last "tidewell-*.log" entry of dir whose name is UTF-8.
std::optional<fs::path> last_dated_log(const fs::path& dir) {
  // A directory that cannot be opened counts as holding no log, and an error while walking it ends
  // the search with the best name so far. The paths share their directory, so comparing them
  // compares the names: "tidewell-b.log" beats "tidewell-a.log" whatever their write times.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> last;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || !name.starts_with("tidewell-") || !name.ends_with(".log")) continue;
    if (!last || last->native() < it->path().native()) last = it->path();
  }
  return last;
}

// The log's preview of a relayed line: at most 100 bytes, cut at a character.
std::string preview(std::string_view line) {
  if (line.size() <= kPreviewBytes) return std::string(line);
  return fmt::format("{}...", truncate_utf8_bytes(line, kPreviewBytes));
}

std::string path_list(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const fs::path& p : paths) texts.push_back(p.string());
  return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace

std::vector<fs::path> gateway_log_candidates(std::string_view home, const fs::path& dated_dir,
                                             SystemTime today) {
  // The order matters, since newest_gateway_log lets the later of two equal times win. The third
  // candidate covers a log dated another day; when it is today's file again it is left out, so the
  // not-found message does not name it twice.
  std::vector<fs::path> candidates = {
      fs::path(home) / ".tidewell" / "logs" / "gateway.log",
      dated_dir / fmt::format("tidewell-{}.log", format_local_date(today)),
  };
  if (std::optional<fs::path> last = last_dated_log(dated_dir)) {
    if (std::find(candidates.begin(), candidates.end(), *last) == candidates.end())
      candidates.push_back(*last);
  }
  return candidates;
}

// Goes by modification time alone and opens nothing, so a file that cannot be read may still win
// and fails later at the open. A candidate whose time cannot be had, such as a missing file, is
// skipped. Times 10, 12, 12 give the third; nothing comes back when all are skipped.
std::optional<fs::path> newest_gateway_log(const std::vector<fs::path>& candidates) {
  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    fs::file_time_type t = fs::last_write_time(candidate, ec);
    if (ec) continue;
    if (!newest || t >= newest_time) {
      newest = candidate;
      newest_time = t;
    }
  }
  return newest;
}

std::string gateway_log_not_found_message(std::string_view tag,
                                          const std::vector<fs::path>& candidates) {
  return fmt::format("[{}] no readable gateway log file found. checked={}", tag,
                     path_list(candidates));
}

Result<GatewayLogLines> read_gateway_log_lines(const fs::path& path, std::uint32_t lines) {
  Result<UniqueFd> fd = open_outside_file(path);
  if (!fd) return Err(fd.error());
  // Only the lines answered are read, from the end; the ones before them are
  // just counted, for the log line that says how long the log is.
  // A giant line is cut as the live tail cuts it: the panel shows one line alike.
  Result<LastLines> last = read_last_lines(
      fd->get(), {.count = lines, .invalid = InvalidLine::fail, .max_bytes = kMaxSnapshotBytes, .cut_long_lines = true});
  if (!last) return Err(last.error());
  // last->start is where the answered lines begin, so the two counts do not overlap: with 200
  // lines wanted from a log of 1000, 800 are counted here and 200 added below.
  Result<std::uint64_t> before = count_lines(fd->get(), last->start);
  if (!before) return Err(before.error());
  const std::uint64_t total = *before + last->lines.size();
  return GatewayLogLines{std::move(last->lines), total};
}

void run_gateway_log_tail(const std::shared_ptr<AppHandle>& app, const fs::path& path,
                          const std::shared_ptr<std::atomic<bool>>& stop) {
  // A pipe or a device in the log's place must not hold a worker for ever.
  Result<UniqueFd> opened = open_outside_file(path);
  if (!opened) {
    log_error(kService, fmt::format("tail_gateway_logs: failed to open log file: {}", opened.error()));
    return;
  }
  UniqueFd fd = std::move(*opened);
  log_info(kService, "tail_gateway_logs: successfully opened log file");
  // Only what the gateway writes from now on is relayed.
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  log_info(kService, fmt::format("tail_gateway_logs: seek to end result: {}",
                                 end >= 0 ? std::to_string(end) : last_os_error_text()));
  // A line is what the gateway has written of it so far; past 64 KiB it is cut.
  LineReader reader(fd.get());
  std::uint64_t relayed = 0, relayed_bytes = 0;
  // The flag is looked at once per round, so a stop takes effect after the line in hand or the
  // current pause. Relaxed order is enough, as the flag guards no other data.
  while (!stop->load(std::memory_order_relaxed)) {
    std::string line;
    const bool read = reader.next(line);
    // Text that is not UTF-8 is handled like a read error: logged, dropped and followed by a
    // pause. The tail then goes on, unlike relay_gateway_output, which stays silent after the
    // first such line.
    const std::optional<std::string> error =
        read && !reader.utf8() ? std::optional<std::string>("stream did not contain valid UTF-8") : reader.error();
    if (error) {
      log_error(kService, fmt::format("tail_gateway_logs: read error: {}", *error));
      std::this_thread::sleep_for(timing().gateway_log_tail_idle);
      continue;
    }
    // Nothing to read means the end of the file for now, not the end of the tail: the gateway may
    // write more, so it pauses and asks again.
    if (!read) {
      std::this_thread::sleep_for(timing().gateway_log_tail_idle);
      continue;
    }
    std::string_view trimmed = trim_end_unicode_ws(line);
    // Blank lines are left out before the counting, so both totals cover only lines that were
    // emitted.
    if (trimmed.empty()) continue;
    relayed_bytes += reader.bytes_read();
    // The increment inside the condition is the only place the count goes up. Sampling thins out
    // our own log; the event below goes out for each line regardless.
    if (logs_sampled_item(++relayed)) {
      log_info(kService, fmt::format("tail_gateway_logs: read {} bytes, line: {}", reader.bytes_read(),
                                     preview(trimmed)));
    }
    app->emit(kGatewayLogLineEvent, json(std::string(trimmed)));
  }
  log_info(kService, fmt::format("tail_gateway_logs: relayed total_lines={}, total_bytes={}", relayed, relayed_bytes));
  log_info(kService, "tail_gateway_logs: cancel flag set, stopping tail");
  log_info(kService, "tail_gateway_logs: tail loop ended");
}

namespace commands {

Result<json> read_gateway_log_snapshot(CommandContext& ctx) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  const std::uint32_t wanted = ctx.u32("lines");
  log_info(kService, fmt::format("read_gateway_log_snapshot: entry, requested lines={}", wanted));
  auto candidates = gateway_log_candidates(snap->home, fs::path(kDatedGatewayLogDir), now());
  std::optional<fs::path> path = newest_gateway_log(candidates);
  if (!path) {
    std::string message = gateway_log_not_found_message("gateway-log-snapshot", candidates);
    log_warn(kService, fmt::format("read_gateway_log_snapshot: {}", message));
    // Having no log is an ordinary answer whose single line is the message, while a log that was
    // found but cannot be read is an error.
    return json::array({message});
  }
  log_info(kService,
           fmt::format("read_gateway_log_snapshot: resolved log file path={}", path->string()));
  Result<GatewayLogLines> tail = read_gateway_log_lines(*path, wanted);
  if (!tail) {
    log_error(kService, fmt::format("read_gateway_log_snapshot: failed to read log file: {}", tail.error()));
    return Err(fmt::format("Could not read gateway.log: {}", tail.error()));
  }
  log_info(kService, fmt::format("read_gateway_log_snapshot: total_lines={}, returning {} lines", tail->total_lines,
                                 tail->lines.size()));
  // Made an array up front, so an empty log answers [] and not null.
  json answer = json::array();
  for (std::string& line : tail->lines) answer.push_back(std::move(line));
  return answer;
}

Result<void> tail_gateway_logs(CommandContext& ctx) {
  // A failure here returns before the flags are touched, so a tail already running goes on.
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  log_info(kService, "tail_gateway_logs: entry");
  GatewayState& state = ctx.state<GatewayState>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    // The old flag is set and replaced under one lock, so with two calls at once no running tail
    // is left with a flag that nobody can reach. This comes before the search for a file: the old
    // tail stops even when no log is found.
    auto slot = state.log_tail_stop.lock();
    (*slot)->store(true, std::memory_order_relaxed);
    *slot = stop;
  }
  auto candidates = gateway_log_candidates(snap->home, fs::path(kDatedGatewayLogDir), now());
  std::optional<fs::path> path = newest_gateway_log(candidates);
  if (!path) {
    std::string message = gateway_log_not_found_message("gateway-log-tail", candidates);
    log_warn(kService, fmt::format("tail_gateway_logs: {}", message));
    // Sent as if it were a log line, so listeners to the event see the reason; the command itself
    // succeeds.
    ctx.app().emit(kGatewayLogLineEvent, json(message));
    return {};
  }
  log_info(kService, fmt::format("tail_gateway_logs: resolved log file path={}", path->string()));
  // The task holds its own path and shares the handle and the flag, so it does not depend on ctx
  // after the command returns. A stop that comes before it starts is seen at the loop's first
  // check, and nothing is relayed.
  spawn_task([app = ctx.app_ptr(), p = *path, stop] {
    run_gateway_log_tail(app, p, stop);
  });
  return {};
}

// Only asks: it does not wait for the tail to end. Setting the flag again, or with no tail
// running, changes nothing, as the next tail brings a fresh one.
Result<void> stop_gateway_log_tail(CommandContext& ctx) {
  (*ctx.state<GatewayState>().log_tail_stop.lock())->store(true, std::memory_order_relaxed);
  return {};
}

}  // namespace commands
}  // namespace mossling
