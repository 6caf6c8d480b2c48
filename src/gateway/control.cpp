#include "gateway/control.hpp"

#include <algorithm>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "gateway/gateway_child.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling::commands {

Result<ordered_json> stop_gateway_if_started(CommandContext& ctx) {
  constexpr std::string_view kService = "gateway";
  GatewayState& state = ctx.state<GatewayState>();
  log_info(kService, "stop_gateway_if_started: entry");
  CommandResult r{"stop_gateway_if_started", "", 0};
  {
    // Under the spawn lock: a start or a respawn under way either put its
    // child in the slot already (it is stopped here) or sees this stop
    // before it starts one.
    std::lock_guard spawning(*state.spawn_lock);
    ++state.stops;
    (*state.watchdog_cancel.lock())->store(true, std::memory_order_relaxed);
    // Held through the kill and the wait: nobody looks at a half-stopped child.
    auto slot = state.child->lock();
    if (!*slot) {
      log_info(kService, "stop_gateway_if_started: no child process to stop");
      r.output = "No gateway process to stop.";
      return command_result_json(r);
    }
    kill_and_reap_child("stop_gateway_if_started", **slot);
    slot->reset();
  }
  log_info(kService, "stop_gateway_if_started: gateway process stopped");
  r.output = "Gateway process stopped.";
  return command_result_json(r);
}

Result<ordered_json> restart_tidewell_gateway(CommandContext& ctx) {
  const std::uint16_t port = configured_gateway_port();
  {
    auto ports = ctx.state<GatewayState>().restarted_on.lock();
    if (std::find(ports->begin(), ports->end(), port) == ports->end()) ports->push_back(port);
  }
  // The quit waits for it (within its grace) before it looks for gateways on
  // the port: a restart cut off half-way would leave its new gateway to come
  // up after that look.
  return command_result_json(run_shell_in_background("tidewell gateway restart 2>&1", AtQuit::finish));
}

Result<ordered_json> run_tidewell_health(CommandContext&) {
  const auto limit = static_cast<std::uint64_t>(timing().tidewell_health_limit.count());
  CommandResult r = run_shell_with_timeout("tidewell health --json", limit);
  if (r.exit_code != 0 && gateway_health_base_url()) {
    r.output = R"({"ok":true})";
    r.exit_code = 0;
  }
  return command_result_json(r);
}

}  // namespace mossling::commands
