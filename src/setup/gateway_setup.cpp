/*
 * Hands fixed command lines to the shell runner and returns each outcome as JSON. The handlers
 * ignore their context, so no caller input reaches a shell line.
 */
#include "setup/gateway_setup.hpp"

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/timing.hpp"

namespace mossling::commands {

// The set-up lines run as long as the gateway program takes.
Result<ordered_json> run_tidewell_setup_workspace(CommandContext&) {
  return command_result_json(
      run_shell_in_background("tidewell setup --workspace ~/.tidewell/workspace"));
}

Result<ordered_json> run_tidewell_setup(CommandContext&) {
  return command_result_json(run_shell_in_background("tidewell setup"));
}

Result<ordered_json> start_tidewell_daemon(CommandContext&) {
  return command_result_json(run_shell_in_background("tidewell onboard --install-daemon"));
}

// Exit code 0 means only that Terminal accepted the line: "do script" does not wait for the
// onboarding to finish.
Result<ordered_json> start_tidewell(CommandContext&) {
  return command_result_json(run_shell_in_background(kTerminalOnboardLine));
}

Result<ordered_json> launch_terminal_onboard(CommandContext&) {
  // The limit bounds osascript, not the onboarding, which runs on in Terminal's own window.
  const auto limit = static_cast<std::uint64_t>(timing().setup_line_limit.count());
  return command_result_json(run_shell_with_timeout(kTerminalOnboardLine, limit));
}

}  // namespace mossling::commands
