#pragma once
// The logs and version facts a bug report carries: the tails of the
// application's and the extension's daily logs, of today's gateway log, and
// the versions of the system, the application and the gateway.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/clock.hpp"

namespace mossling {

inline constexpr std::size_t kBugReportTailLines = 500;

// Where the bundle's pieces are read from.
struct BugReportSources {
  // The application's daily logs; none when the folder may not be used (see
  // usable_log_dir).
  std::optional<std::filesystem::path> log_dir;
  std::filesystem::path gateway_dated_dir;  // the gateway's dated logs
  std::filesystem::path os_release;         // the system's identification file
  SystemTime now;
};

// The program's own: usable_log_dir(), the gateway's dated folder,
// /etc/os-release, now().
BugReportSources default_bug_report_sources();

// The lines of a small file (the system's identification), each without its
// "\n" and a "\r" before it; reading stops at the first line that cannot be
// read or is not UTF-8. An unreadable file, or one that is not a regular
// file, has none.
std::vector<std::string> read_log_lines(const std::filesystem::path& path);

// The day before `today`'s local calendar date, "%Y-%m-%d" (on the day
// summer time starts too, when 24 hours back is two dates back).
std::string previous_local_date(SystemTime today);

// The last 500 lines of "<prefix>-<yesterday>.log" followed by
// "<prefix>-<today>.log" in `folder`, joined by "\n". A line that is not UTF-8
// ends the reading of its file, the lines before it counting; the lines are
// read back from there, so only they are held, however long the file. A link
// in a file's place is not read (the log's writer never writes through one).
std::string read_recent_daily_log(const std::filesystem::path& folder, std::string_view prefix, SystemTime today);

// The last 500 lines of "tidewell-<today>.log" in the gateway's dated folder.
// That folder may lie in a world-writable place, so the file counts only
// when neither it nor the folder is a link, both are the user's own, and
// nobody else may write the folder; otherwise the text is empty.
std::string read_gateway_log_tail(const std::filesystem::path& dated_dir, SystemTime today);

// "ProductName: <NAME>, ProductVersion: <VERSION_ID>, BuildVersion: <kernel
// release>" from an os-release file; lines whose value is unknown are left
// out; empty when the file cannot be read.
std::string os_version_text(const std::filesystem::path& os_release);

// The bundle as its JSON record, keys in order: mossling_logs, gateway_logs,
// extension_logs, os_version, app_version, tidewell_version.
ordered_json collect_bug_report_logs(const BugReportSources& sources);

namespace commands {
Result<ordered_json> collect_bug_report_logs(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
