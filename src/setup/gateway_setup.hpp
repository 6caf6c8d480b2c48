#pragma once
// The gateway's first set-up, handed to its own command line: the workspace,
// the set-up, the onboarding with its background service, and the same
// onboarding typed into a Terminal window. Each answers the line's
// CommandResult; a failed line is an exit code, never a rejection.
#include "app/command.hpp"

namespace mossling {

// Terminal runs the onboarding in the user's own shell, outside the
// application; where there is no Terminal, osascript's failure is the answer.
inline constexpr const char* kTerminalOnboardLine =
    "osascript -e 'tell application \"Terminal\" to activate' -e 'tell application \"Terminal\" "
    "to do script \"tidewell onboard --install-daemon\"'";

namespace commands {
// The login shell expands the "~", so this is .tidewell/workspace in HOME.
Result<ordered_json> run_tidewell_setup_workspace(CommandContext& ctx);
Result<ordered_json> run_tidewell_setup(CommandContext& ctx);
Result<ordered_json> start_tidewell_daemon(CommandContext& ctx);
// The Terminal line without a limit.
Result<ordered_json> start_tidewell(CommandContext& ctx);
// The Terminal line with the set-up line limit (30 s).
Result<ordered_json> launch_terminal_onboard(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
