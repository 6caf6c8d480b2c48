#include "core/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/os_error.hpp"
#include "core/outside_file.hpp"
#include "core/shared_place.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

constexpr std::chrono::seconds kRetention{1'209'600};  // 14 days

// Held for a whole write: folder, retention pass, open, append, close.
std::mutex& log_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: threads may log during exit
  return *m;
}
bool g_retention_done = false;  // guarded by log_mutex()
std::string g_refusal_told;     // the last refusal said; guarded by log_mutex()
// The file whose last line was partly written, if any; guarded by log_mutex().
std::filesystem::path g_cut_file;

std::tm local_tm(SystemTime t, std::chrono::milliseconds* millis = nullptr) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  if (millis) *millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - secs);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string strftime_text(const std::tm& tm, const char* format) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The project root as this file was compiled: __FILE__ minus "src/core/log.cpp".
// The checkout's folder, so logged source locations read "src/..." wherever
// the tree was built.
std::string_view project_root_prefix() { return MOSSLING_SOURCE_ROOT; }

void append_escaped_ascii(std::string& out, unsigned char c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7f) {
    out += fmt::format("\\u{:04x}", c);
  } else {
    out += static_cast<char>(c);
  }
}

// Strips the "<prefix>" and ".log" around the date of a dated log file name,
// or nothing when the name is not one.
std::optional<std::string> dated_log_stem(const std::string& name) {
  std::string rest;
  if (name.size() >= 9 && name.compare(0, 9, "mossling-") == 0) {
    rest = name.substr(9);
  } else if (name.size() >= 10 && name.compare(0, 10, "extension-") == 0) {
    rest = name.substr(10);
  } else {
    return std::nullopt;
  }
  if (rest.size() < 4 || rest.compare(rest.size() - 4, 4, ".log") != 0) return std::nullopt;
  rest.resize(rest.size() - 4);
  return rest;
}

// Standard error may be a pipe nobody reads: what it cannot take at once is
// dropped, so that a logging caller never waits on it. A pipe that polls
// writable has room for PIPE_BUF bytes, not for a whole line (up to four
// escaped 4 KiB values): a larger write would wait for a reader, so the text
// goes in pieces of that size, each after its own poll.
void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    pollfd ready{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    const ssize_t n = ::write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Why a regular file is not one to append to: a second name of another file
// (the log would go into it), or one its owner made read-only (decided by
// the mode, so that it holds for root too); "" when it is one.
std::string refused_file(const struct stat& st) {
  if (st.st_nlink > 1) return "a hard link";
  if ((st.st_mode & S_IWUSR) == 0) return os_error_text(EACCES);
  return "";
}

// Why what is at the log file's place is not a file to append to (a link, a
// named pipe, a device, a folder ...), or "" when it is one or not there.
std::string refused_place(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  return S_ISREG(st.st_mode) ? refused_file(st) : not_regular_file_text(st.st_mode);
}

// Opens the day's file for appending without waiting (a named pipe there
// would hold every thread that logs) and without following a link there (the
// log would be appended to whatever it leads to). What the file is decides:
// a regular file of ours is written; anything else, or a place that cannot be
// opened at all, is refused, its reason in `refused`.
UniqueFd open_log_file(const std::filesystem::path& file, std::string& refused) {
  // Looked at before the open as well: opening a device has effects of its
  // own (a watchdog starts counting, a line is raised), even unwritten.
  refused = refused_place(file);
  if (!refused.empty()) return UniqueFd();
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                     0666));
  if (!fd) {
    const int err = errno;
    refused = refused_place(file);
    if (refused.empty()) refused = os_error_text(err);
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    refused = last_os_error_text();
  } else if (!S_ISREG(st.st_mode)) {
    refused = not_regular_file_text(st.st_mode);
  } else if (st.st_uid != ::geteuid()) {
    refused = "not a file of ours";
  } else {
    refused = refused_file(st);
  }
  if (!refused.empty()) return UniqueFd();
  return fd;
}

void append_line(int fd, const std::filesystem::path& file, const std::string& text) {
  // After a line that was only partly written (a full disk) and could not be
  // taken back, the next starts on a line of its own rather than being glued
  // to the broken one.
  const std::string line = g_cut_file == file ? "\n" + text : text;
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string cause = n < 0 ? last_os_error_text() : "write returned zero bytes";
      write_to_stderr(fmt::format("mossling: failed to write log line to {}: {}\n", file.string(), cause));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done == 0) return;
  if (done == line.size()) {
    g_cut_file.clear();
    return;
  }
  // Taken back when the file ends with it (nobody appended since): a part of
  // a line, cut inside a character, would end every reading of the day there.
  struct stat after {};
  if (sized && ::fstat(fd, &after) == 0 && after.st_size == before.st_size + static_cast<off_t>(done) &&
      ::ftruncate(fd, before.st_size) == 0)
    return;
  g_cut_file = file;
}

// A place the log may not use: said when its reason is new (once for as
// long as the same reason holds, again when another one takes its place), and
// every line goes to standard error instead.
void write_refused(const std::filesystem::path& file, std::string_view why, const std::string& line) {
  std::string refusal =
      fmt::format("mossling: refusing log file {}: {}; the log goes to standard error\n", file.string(), why);
  if (refusal != g_refusal_told) {
    write_to_stderr(refusal);
    g_refusal_told = std::move(refusal);
  }
  write_to_stderr(line);
}

// HOME/.mossling/logs, made as needed (links among the folders are the
// user's own); without HOME, /tmp/.mossling/logs, only as private folders of
// ours.
Result<std::filesystem::path> usable_log_dir_at(bool create) {
  if (std::optional<std::string> home = home_text()) {
    std::filesystem::path dir = std::filesystem::path(*home) / ".mossling" / "logs";
    std::error_code ignored;  // the open reports a folder that is not there
    if (create) std::filesystem::create_directories(dir, ignored);
    return dir;
  }
  return private_folder_in_shared_place("/tmp", {".mossling", "logs"}, create);
}

void log_at(std::string_view level, std::string_view service, std::string_view message,
            const std::source_location& where) {
  write_log_line(level, service, source_location_text(where), message);
}

}  // namespace

std::string bounded_log_value(std::string_view text) {
  if (text.size() <= kMaxLogValueBytes) return std::string(text);
  std::size_t cut = kMaxLogValueBytes;
  // Back to the start of the character the cut falls in (text that is not
  // UTF-8 is cut where it is: escaping turns it into U+FFFD anyway).
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return fmt::format("{}... (cut at 4 KiB of {} bytes)", text.substr(0, cut), text.size());
}

std::string escape_log_value(std::string_view text) {
  std::string lossy;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      append_escaped_ascii(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (valid UTF-8, so the byte is >= 0x80).
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string format_log_time(SystemTime t) {
  std::chrono::milliseconds millis{};
  std::tm tm = local_tm(t, &millis);
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{}.{:03d}{}{:02d}:{:02d}", strftime_text(tm, "%Y-%m-%dT%H:%M:%S"),
                     static_cast<int>(millis.count()), sign, offset / 3600, (offset % 3600) / 60);
}

std::string format_local_date(SystemTime t) { return strftime_text(local_tm(t), "%Y-%m-%d"); }

std::string source_location_text(const std::source_location& where) {
  std::string_view file = where.file_name();
  std::string_view root = project_root_prefix();
  if (!root.empty() && file.substr(0, root.size()) == root) file.remove_prefix(root.size());
  // A compiler cache may hand the compiler paths relative to the build
  // folder ("../../tests/app/x.cpp"); the location is the same either way.
  while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
  return fmt::format("{}:{}", file, where.line());
}

std::filesystem::path log_dir() {
  std::optional<std::string> home = home_text();
  std::filesystem::path base = home ? std::filesystem::path(*home) : std::filesystem::path("/tmp");
  return base / ".mossling" / "logs";
}

std::filesystem::path current_log_file() {
  return log_dir() / ("mossling-" + format_local_date(now()) + ".log");
}

void run_log_retention(const std::filesystem::path& dir, SystemTime at) {
  const std::string cutoff = format_local_date(at - kRetention);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::optional<std::string> stem = dated_log_stem(utf8_lossy(it->path().filename().string()));
    // std::string compares byte-wise (as unsigned char); a shorter common
    // prefix sorts first, so "mossling-.log" always goes.
    if (stem && *stem < cutoff) ::unlink(it->path().c_str());
  }
}

Result<std::filesystem::path> usable_log_dir() { return usable_log_dir_at(false); }

void write_log_line(std::string_view level, std::string_view service, std::string_view location,
                    std::string_view message) {
  std::lock_guard lock(log_mutex());
  Result<std::filesystem::path> dir = usable_log_dir_at(true);
  if (!g_retention_done) {
    g_retention_done = true;
    if (dir) run_log_retention(*dir, now());
  }
  const std::string name = "mossling-" + format_local_date(now()) + ".log";
  std::string line = fmt::format(R"({{"t":"{}","l":"{}","s":"{}","f":"{}","m":"{}"}})",
                                 format_log_time(now()), escape_log_value(bounded_log_value(level)),
                                 escape_log_value(bounded_log_value(service)),
                                 escape_log_value(bounded_log_value(location)),
                                 escape_log_value(bounded_log_value(message)));
  line += '\n';
  if (!dir) {
    write_refused(log_dir() / name, dir.error(), line);
    return;
  }
  const std::filesystem::path file = *dir / name;
  std::string refused;
  UniqueFd fd = open_log_file(file, refused);
  if (!refused.empty()) write_refused(file, refused, line);
  if (fd) append_line(fd.get(), file, line);
}

void log_info(std::string_view service, std::string_view message, std::source_location where) {
  log_at("INFO", service, message, where);
}
void log_warn(std::string_view service, std::string_view message, std::source_location where) {
  log_at("WARN", service, message, where);
}
void log_error(std::string_view service, std::string_view message, std::source_location where) {
  log_at("ERROR", service, message, where);
}

}  // namespace mossling
