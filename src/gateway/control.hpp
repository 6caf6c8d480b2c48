#pragma once
// Stopping the gateway child we started, asking the gateway's command line
// to restart it, and asking after its health.
#include "app/command.hpp"

namespace mossling {

namespace commands {
// Retires the watchdog, then kills and reaps our child; always exit code 0.
Result<ordered_json> stop_gateway_if_started(CommandContext& ctx);
// "tidewell gateway restart 2>&1" without a time limit.
Result<ordered_json> restart_tidewell_gateway(CommandContext& ctx);
// "tidewell health --json" (10 s); when it fails but /health answers 2xx,
// {"ok":true} with exit code 0.
Result<ordered_json> run_tidewell_health(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
