#pragma once
// Which runtimes and tools the gateway needs are present, and in which
// versions: one short login-shell line per tool, each with the set-up line
// limit (30 s). Nothing here fails: a missing tool is an exit code.
#include <optional>
#include <string>

#include "app/command.hpp"

namespace mossling {

// The git line takes any git but the system's own /usr/bin/git: the one
// shipped with the application (or one the user installed) is what the
// gateway's skills are tested with.
inline constexpr const char* kTidewellCheckLine =
    "command -v tidewell >/dev/null 2>&1 && tidewell --version";
inline constexpr const char* kGitCheckLine =
    "if p=$(command -v git 2>/dev/null) && [ \"$p\" != /usr/bin/git ]; then \"$p\" --version; "
    "else exit 1; fi";
inline constexpr const char* kNodeCheckLine = "command -v node >/dev/null 2>&1 && node --version";
inline constexpr const char* kBunCheckLine = "command -v bun >/dev/null 2>&1 && bun --version";
inline constexpr const char* kClaudeCheckLine =
    "command -v claude >/dev/null 2>&1 && claude --version";
// The snapshot asks for npm but reports node's version.
inline constexpr const char* kNpmSnapshotLine = "command -v npm >/dev/null 2>&1 && node --version";

// The versions the setup wizard compares the found ones with.
inline constexpr const char* kNpmTargetVersion = "v25.8.1";
inline constexpr const char* kBunTargetVersion = "1.3.9";
inline constexpr const char* kGitTargetVersion = "v2.47.3";

struct InstallSnapshot {
  bool npm = false;
  bool bun = false;
  bool git = false;
  bool tidewell = false;
  bool workspace = false;  // <home>/.tidewell/workspace exists
  std::optional<std::string> npm_version;
  std::optional<std::string> bun_version;
  std::optional<std::string> git_version;  // without "git version "
  std::optional<std::string> tidewell_version;
};

// Runs the four lines one after the other, then looks for the workspace.
InstallSnapshot collect_install_snapshot();

// {"npm","bun","git","tidewell","workspace","npmVersion","bunVersion",
//  "gitVersion","tidewellVersion","npmTargetVersion","bunTargetVersion",
//  "gitTargetVersion"}, in that order.
ordered_json install_snapshot_json(const InstallSnapshot& snapshot);

namespace commands {
// The CommandResult of each line.
Result<ordered_json> check_tidewell(CommandContext& ctx);
Result<ordered_json> check_git(CommandContext& ctx);
Result<ordered_json> check_npm(CommandContext& ctx);  // tests node
Result<ordered_json> check_bun(CommandContext& ctx);
Result<ordered_json> check_claude_cli(CommandContext& ctx);
// The trimmed output of "tidewell --version 2>/dev/null"; null when it
// failed or printed only blanks.
Result<json> get_tidewell_version(CommandContext& ctx);
// Whether start-up found the shipped runtimes folder; logs the answer.
Result<ordered_json> check_runtimes(CommandContext& ctx);
Result<ordered_json> get_install_snapshot(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
