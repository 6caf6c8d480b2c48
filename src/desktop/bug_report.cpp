#include "desktop/bug_report.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "app/shell_runner.hpp"
#include "core/app_identity.hpp"
#include "core/last_lines.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "gateway/gateway_logs.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBuffer = 8192;

// The lines of an open file from its start, until one that is not UTF-8.
std::vector<std::string> read_lines_from(int fd) {
  std::vector<std::string> lines;
  std::string pending;
  char buffer[kReadBuffer];
  // One line complete: kept when it is text, else the reading ends.
  auto take = [&](std::string line) {
    if (!is_valid_utf8(line)) return false;
    lines.push_back(std::move(line));
    return true;
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lines;
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf = pending.find('\n', start); lf != std::string::npos; lf = pending.find('\n', start)) {
      std::string line = pending.substr(start, lf - start);
      if (line.ends_with('\r')) line.pop_back();
      if (!take(std::move(line))) return lines;
      start = lf + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) take(std::move(pending));
  return lines;
}

// The last `count` lines of an open log, read back from its end: a log of
// hundreds of megabytes costs its last lines only, and a giant line its
// first 64 KiB, cut with a note.
std::vector<std::string> last_lines_of(int fd, std::size_t count) {
  Result<LastLines> last = read_last_lines(fd, {.count = count, .invalid = InvalidLine::stop, .cut_long_lines = true});
  return last ? std::move(last->lines) : std::vector<std::string>{};
}

// Read under the log writer's own rule: a second name of another file (a
// hard link) is not our log, and its text stays out of the report.
std::vector<std::string> last_daily_lines(const fs::path& path, std::size_t count) {
  Result<UniqueFd> fd = open_outside_file(path, {.follow_final_link = false});
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0 || st.st_nlink > 1) return {};
  return last_lines_of(fd->get(), count);
}

std::string join_lines(const std::vector<std::string>& lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

bool owned_by_user(const struct stat& st) { return st.st_uid == ::getuid(); }

// An os-release value: quotes removed, backslash escapes inside them undone.
std::string unquote(std::string_view value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
    return std::string(value);
  const char quote = value.front();
  value = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::string kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return names.release;
}

// A version line: a program that hangs or never stops writing leaves the
// report without it rather than holding the form or filling the memory.
constexpr std::size_t kMaxVersionOutput = 64 * 1024;

std::string tidewell_version() {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timing().setup_line_limit);
  Result<BoundedShellRun> run =
      spawn_blocking([limit] { return run_shell_bounded("tidewell --version", limit, kMaxVersionOutput); });
  if (!run || run->timed_out) return "";
  return std::string(trim_unicode_ws(run->result.output));
}

}  // namespace

BugReportSources default_bug_report_sources() {
  Result<fs::path> logs = usable_log_dir();
  return {logs ? std::optional<fs::path>(*logs) : std::nullopt, fs::path(kDatedGatewayLogDir), "/etc/os-release",
          now()};
}

std::vector<std::string> read_log_lines(const fs::path& path) {
  Result<UniqueFd> fd = open_outside_file(path);
  if (!fd) return {};
  return read_lines_from(fd->get());
}

std::string previous_local_date(SystemTime today) {
  const std::time_t t = std::chrono::system_clock::to_time_t(today);
  std::tm local{};
  localtime_r(&t, &local);
  // Noon of the day before: a date, whatever the clock change of either day.
  local.tm_mday -= 1;
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return format_local_date(std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

std::string read_recent_daily_log(const fs::path& folder, std::string_view prefix, SystemTime today) {
  std::vector<std::string> lines =
      last_daily_lines(folder / fmt::format("{}-{}.log", prefix, format_local_date(today)), kBugReportTailLines);
  if (lines.size() < kBugReportTailLines) {
    std::vector<std::string> earlier = last_daily_lines(
        folder / fmt::format("{}-{}.log", prefix, previous_local_date(today)), kBugReportTailLines - lines.size());
    lines.insert(lines.begin(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
  }
  return join_lines(lines);
}

std::string read_gateway_log_tail(const fs::path& dated_dir, SystemTime today) {
  UniqueFd dir(::open(dated_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!dir || ::fstat(dir.get(), &st) != 0 || !owned_by_user(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "";
  const std::string name = fmt::format("tidewell-{}.log", format_local_date(today));
  UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_user(st)) return "";
  return join_lines(last_lines_of(file.get(), kBugReportTailLines));
}

std::string os_version_text(const fs::path& os_release) {
  std::vector<std::string> lines = read_log_lines(os_release);
  if (lines.empty()) return "";
  std::string name, version;
  for (const std::string& line : lines) {
    if (line.starts_with("NAME=")) name = unquote(std::string_view(line).substr(5));
    if (line.starts_with("VERSION_ID=")) version = unquote(std::string_view(line).substr(11));
  }
  std::vector<std::string> parts;
  if (!name.empty()) parts.push_back("ProductName: " + name);
  if (!version.empty()) parts.push_back("ProductVersion: " + version);
  if (std::string release = kernel_release(); !release.empty()) parts.push_back("BuildVersion: " + release);
  return fmt::format("{}", fmt::join(parts, ", "));
}

ordered_json collect_bug_report_logs(const BugReportSources& sources) {
  ordered_json out = ordered_json::object();
  auto daily = [&](std::string_view prefix) {
    return sources.log_dir ? read_recent_daily_log(*sources.log_dir, prefix, sources.now) : std::string();
  };
  out["mossling_logs"] = daily("mossling");
  out["gateway_logs"] = read_gateway_log_tail(sources.gateway_dated_dir, sources.now);
  out["extension_logs"] = daily("extension");
  out["os_version"] = os_version_text(sources.os_release);
  out["app_version"] = std::string(kAppVersion);
  out["tidewell_version"] = tidewell_version();
  return out;
}

namespace commands {

Result<ordered_json> collect_bug_report_logs(CommandContext&) {
  return mossling::collect_bug_report_logs(default_bug_report_sources());
}

}  // namespace commands

}  // namespace mossling
