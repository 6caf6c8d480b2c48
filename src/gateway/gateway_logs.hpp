#pragma once
// The gateway's own log: finding its file, its last lines on request, and a
// live tail that relays each new line as `gateway-log-line`.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/clock.hpp"

namespace mossling {

// Where the gateway writes its dated log files.
inline constexpr std::string_view kDatedGatewayLogDir = "/tmp/tidewell";

// The places the log may be, in order: home/.tidewell/logs/gateway.log,
// dated_dir/tidewell-<local date of `today`>.log, and the byte-wise last
// "tidewell-*.log" in dated_dir (UTF-8 names only) unless already listed.
std::vector<std::filesystem::path> gateway_log_candidates(std::string_view home,
                                                          const std::filesystem::path& dated_dir,
                                                          SystemTime today);

// The candidate with the newest modification time (links followed); on a
// tie the later one. Nothing when none can be read.
std::optional<std::filesystem::path> newest_gateway_log(
    const std::vector<std::filesystem::path>& candidates);

// "[{tag}] no readable gateway log file found. checked={a, b, ...}"
std::string gateway_log_not_found_message(std::string_view tag,
                                          const std::vector<std::filesystem::path>& candidates);

// The last lines of the log at `path` and how many lines it holds.
struct GatewayLogLines {
  std::vector<std::string> lines;  // oldest first
  std::uint64_t total_lines = 0;
};

// Its last `lines` lines (each ends at "\n" with a "\r" before it removed; a
// last piece without "\n" counts; a final "\n" starts no empty line), read from the end of the file (however long it
// is, only they are held); the lines before them are counted. Errors: the
// system's text, a pipe or device in its place, "stream did not contain
// valid UTF-8" for a line answered that is not UTF-8.
Result<GatewayLogLines> read_gateway_log_lines(const std::filesystem::path& path, std::uint32_t lines);

// Follows `path` from its current end, emitting each new line (trailing
// white space removed, empty ones skipped) as gateway-log-line until `stop`
// is set. Polls every Timing::gateway_log_tail_idle at end of file.
void run_gateway_log_tail(const std::shared_ptr<AppHandle>& app, const std::filesystem::path& path,
                          const std::shared_ptr<std::atomic<bool>>& stop);

namespace commands {
// The last `lines` lines as a JSON array of texts (or the one not-found
// message); rejects "HOME not set" / "Could not read gateway.log: {}".
Result<json> read_gateway_log_snapshot(CommandContext& ctx);
// Starts a detached tail of the newest log file and answers null at once.
Result<void> tail_gateway_logs(CommandContext& ctx);
// Sets the tail's stop flag.
Result<void> stop_gateway_log_tail(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
