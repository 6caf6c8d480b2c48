#pragma once
// Starting the gateway on the page's request: ensure_gateway_running probes
// /health, adopts or clears the child we started earlier, otherwise starts a
// new child with its watchdog, then polls /health until it answers.
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// Makes sure the gateway's skills.load.watch is true (through its command
// line, 5 s per line); the outcome is only logged.
void apply_gateway_config();

// Logs (service "browser") whether the browser-extension skill's host script
// ~/.tidewell/skills/browser-extension/nm-host/tidewell-nm-host.sh exists.
void log_browser_extension_status(std::string_view home);

// The answers of a start that starts nothing: the quit has begun, or the
// user stopped the gateway after the call began (exit code 1 both).
inline constexpr std::string_view kQuittingAnswer = "Gateway not started: the application is quitting.";
inline constexpr std::string_view kStoppedAnswer = "Gateway not started: it was stopped meanwhile.";

namespace commands {
// Answers a CommandResult with command "ensure_gateway_running"; rejects
// with "HOME not set". Calls run one at a time.
Result<ordered_json> ensure_gateway_running(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
