/*
 * Finds out which tools are installed by running fixed shell lines that share one time limit. The
 * single checks return the whole result of their line, while the snapshot reduces each line to a
 * flag and a version. The workspace and runtimes checks start no shell: one looks at the file
 * system, the other at the resolved runtimes folder.
 */
#include "setup/tool_checks.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/runtimes_dir.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

CommandResult run_check_line(const char* line) {
  return run_shell_with_timeout(line, static_cast<std::uint64_t>(timing().setup_line_limit.count()));
}

Result<ordered_json> check_answer(const char* line) {
  return command_result_json(run_check_line(line));
}

// Whether the line passed, and its trimmed output when it did.
std::pair<bool, std::optional<std::string>> version_of(const char* line) {
  CommandResult r = run_check_line(line);
  // The output of a failed line is dropped, so an error message never passes for a version. A line
  // that succeeds but prints nothing yields an empty string, not null.
  if (r.exit_code != 0) return {false, std::nullopt};
  return {true, std::string(trim_unicode_ws(r.output))};
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

bool workspace_exists() {
  Result<EnvSnapshot> env = read_env_snapshot();
  // An unreadable environment counts as no workspace. The error_code form of exists likewise
  // answers false on a file system error instead of throwing.
  if (!env) return false;
  std::error_code ec;
  return fs::exists(fs::path(env->home) / ".tidewell" / "workspace", ec);
}

}  // namespace

InstallSnapshot collect_install_snapshot() {
  InstallSnapshot s;
  // Each tie takes flag and version from the same run, so the two cannot disagree. The lines run
  // in sequence and their limits add up: four at 30 s can take about two minutes.
  std::tie(s.npm, s.npm_version) = version_of(kNpmSnapshotLine);
  std::tie(s.bun, s.bun_version) = version_of(kBunCheckLine);
  std::tie(s.git, s.git_version) = version_of(kGitCheckLine);
  // "git version" alone (no blank after it) is kept as printed.
  constexpr std::string_view kGitPrefix = "git version ";
  // "git version 2.47.3" becomes "2.47.3"; whatever follows the number stays.
  if (s.git_version && s.git_version->starts_with(kGitPrefix))
    s.git_version->erase(0, kGitPrefix.size());
  std::tie(s.tidewell, s.tidewell_version) = version_of(kTidewellCheckLine);
  s.workspace = workspace_exists();
  return s;
}

ordered_json install_snapshot_json(const InstallSnapshot& s) {
  ordered_json out = ordered_json::object();
  out["npm"] = s.npm;
  out["bun"] = s.bun;
  out["git"] = s.git;
  out["tidewell"] = s.tidewell;
  out["workspace"] = s.workspace;
  // A tool that was not found keeps its version key, with null as the value.
  out["npmVersion"] = text_or_null(s.npm_version);
  out["bunVersion"] = text_or_null(s.bun_version);
  out["gitVersion"] = text_or_null(s.git_version);
  out["tidewellVersion"] = text_or_null(s.tidewell_version);
  out["npmTargetVersion"] = kNpmTargetVersion;
  out["bunTargetVersion"] = kBunTargetVersion;
  out["gitTargetVersion"] = kGitTargetVersion;
  return out;
}

namespace commands {

Result<ordered_json> check_tidewell(CommandContext&) { return check_answer(kTidewellCheckLine); }
Result<ordered_json> check_git(CommandContext&) { return check_answer(kGitCheckLine); }
Result<ordered_json> check_npm(CommandContext&) { return check_answer(kNodeCheckLine); }
Result<ordered_json> check_bun(CommandContext&) { return check_answer(kBunCheckLine); }
Result<ordered_json> check_claude_cli(CommandContext&) { return check_answer(kClaudeCheckLine); }

Result<json> get_tidewell_version(CommandContext&) {
  // Without a "command -v" test, a missing program shows up as the shell's own non-zero exit and
  // so gives null.
  CommandResult r = run_check_line("tidewell --version 2>/dev/null");
  // This view points into r.output, so r has to live until the copy in the return is made.
  std::string_view version = trim_unicode_ws(r.output);
  if (r.exit_code != 0 || version.empty()) return json(nullptr);
  return json(std::string(version));
}

Result<ordered_json> check_runtimes(CommandContext&) {
  std::optional<std::string> dir = runtimes_dir();
  // Put together by hand in the shape of a shell result, so this check is answered like the
  // others: 0 for found, 1 for not.
  CommandResult r{"check_runtimes",
                  dir ? fmt::format("runtimes available at {}", *dir) : "runtimes dir not resolved",
                  dir ? 0 : 1};
  log_info("runtimes", fmt::format("check_runtimes: {}", r.output));
  return command_result_json(r);
}

Result<ordered_json> get_install_snapshot(CommandContext&) {
  return install_snapshot_json(collect_install_snapshot());
}

}  // namespace commands

}  // namespace mossling
