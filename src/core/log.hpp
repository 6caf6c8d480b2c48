#pragma once
// The application's own diagnostic log: one JSON object per line, one file per
// local day, in ~/.mossling/logs (/tmp/.mossling/logs without HOME). Logging
// never fails its caller; a failed write is reported on stderr.
//
// The log never waits and never writes through what others may have put in
// its place: the day's file is a regular file of ours or it is refused (a
// link, a named pipe, a device, a folder, someone else's file), and without
// HOME the folder in /tmp counts only as a private folder of ours. A refusal
// is told on stderr once per process, and the lines then go to stderr.
//
//   log_info("gateway", fmt::format("spawn_gateway_child: pid={}", pid));
//
// writes {"t":"2026-03-01T09:05:07.042+01:00","l":"INFO","s":"gateway",
// "f":"src/gateway/supervise.cpp:88","m":"spawn_gateway_child: pid=4242"}.
#include <cstddef>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"

namespace mossling {

// The most of each value a line keeps. Messages carry text from outside (a
// gateway's reply, a file's line, the page's own log calls); a value longer
// than this is cut at a character and says how long it was, so that no
// caller can fill the log with one call.
inline constexpr std::size_t kMaxLogValueBytes = 4096;

// Appends one line under the process-wide log lock. The first write of a
// process also deletes dated log files older than 14 days.
void write_log_line(std::string_view level, std::string_view service, std::string_view location,
                    std::string_view message);

// write_log_line with the caller's "file:line" (path below the project root).
void log_info(std::string_view service, std::string_view message,
              std::source_location where = std::source_location::current());
void log_warn(std::string_view service, std::string_view message,
              std::source_location where = std::source_location::current());
void log_error(std::string_view service, std::string_view message,
               std::source_location where = std::source_location::current());

// "file:line" with the file's path below the project root.
std::string source_location_text(const std::source_location& where);

// HOME/.mossling/logs, or /tmp/.mossling/logs when HOME is unset.
std::filesystem::path log_dir();

// log_dir() when the log may be read from and written to there: always with
// HOME; without it, only when /tmp/.mossling and its logs folder are private
// folders of ours (the error says which one is not). Nothing is created.
Result<std::filesystem::path> usable_log_dir();

// The file the next line goes to: log_dir()/mossling-<local date>.log.
std::filesystem::path current_log_file();

// Building blocks, exposed for tests.

// A value as the line keeps it: itself, or its first kMaxLogValueBytes
// (cut at a character) followed by "... (cut at 4 KiB of <n> bytes)".
std::string bounded_log_value(std::string_view text);

// One value of a log line, escaped for a JSON string (without the quotes).
// Bytes that are not valid UTF-8 become U+FFFD so that every line stays JSON.
std::string escape_log_value(std::string_view text);

// Local time as "%Y-%m-%dT%H:%M:%S%.3f%:z", e.g. 2026-03-01T09:05:07.042+01:00.
std::string format_log_time(SystemTime t);

// Local date as "%Y-%m-%d".
std::string format_local_date(SystemTime t);

// Deletes "mossling-X.log" and "extension-X.log" in dir whose X sorts byte-wise
// before the local date 14 days before `at`. Silent on every failure.
void run_log_retention(const std::filesystem::path& dir, SystemTime at);

}  // namespace mossling
