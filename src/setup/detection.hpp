#pragma once
// Where this machine stands with the gateway: missing, set up but broken,
// stopped, or running. The loading screen asks first thing and picks the
// application, a gateway start or the setup wizard from the answer. Looks only;
// changes nothing on disk.
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// In the order of their words; running_unhealthy is never found by the probe
// (the interface treats it like installed_not_running).
enum class TidewellStatus {
  not_found,
  installed_not_running,
  running_healthy,
  running_unhealthy,
  installed_broken,
};

std::string_view status_word(TidewellStatus status);

struct TidewellDetection {
  TidewellStatus status = TidewellStatus::not_found;
  // "cli" when the health command passed, the base URL when only /health did.
  std::optional<std::string> endpoint;
  std::string message;
  // <home>/.tidewell/logs, except for not_found.
  std::optional<std::string> logs_path;
};

// {"status","endpoint","message","logs_path"}, in that order.
ordered_json detection_json(const TidewellDetection& detection);

// Looks at ~/.tidewell, runs "tidewell health --json 2>&1" (5 s) and, when
// that fails, probes the gateway's /health. Never fails.
TidewellDetection probe_tidewell_readiness();

// The hint for a failed health command: the first line of its trimmed
// output (without a carriage return), or "Run: tidewell health".
std::string health_failure_hint(std::string_view output);

namespace commands {
Result<ordered_json> detect_tidewell(CommandContext& ctx);
// {"mode": "app" when running_healthy else "setup", "reason": the message}.
Result<ordered_json> detect_setup_state(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
