// The gateway's commands: its configuration file, its process and its logs.
#include "commands/area_rows.hpp"
#include "app/managed_state.hpp"
#include "gateway/config_commands.hpp"
#include "gateway/control.hpp"
#include "gateway/gateway_logs.hpp"
#include "gateway/supervision.hpp"

namespace mossling {

// Appends the gateway commands to the caller's table without running them. Rows that start, stop
// or follow the gateway take the shared GatewayState, the same type the exit sequence uses to
// retire the watchdog and stop the log tail; the configuration rows take at most a key and a
// value.
void add_gateway_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // Four rows ask for GatewayState through arg::state, which gives no argument name, unlike
  // arg::text("key"). The restart row takes no state, and run_tidewell_config_set_gateway_token
  // declares no argument, so a caller cannot pass it a token this way.
  rows.insert(rows.end(), {
      {"read_tidewell_config_raw", Sync, {}, commands::read_tidewell_config_raw},
      {"run_tidewell_config_get", Async, {arg::text("key")}, commands::run_tidewell_config_get},
      {"run_tidewell_config_set",
       Async,
       {arg::text("key"), arg::text("value")},
       commands::run_tidewell_config_set},
      {"run_tidewell_config_set_gateway_token",
       Async,
       {},
       commands::run_tidewell_config_set_gateway_token},
      {"sanitize_tidewell_browser_config", Sync, {}, commands::sanitize_tidewell_browser_config},
      {"ensure_gateway_running",
       Async,
       {arg::state<GatewayState>()},
       commands::ensure_gateway_running},
      {"stop_gateway_if_started",
       Async,
       {arg::state<GatewayState>()},
       commands::stop_gateway_if_started},
      {"restart_tidewell_gateway", Async, {}, commands::restart_tidewell_gateway},
      {"run_tidewell_health", Async, {}, commands::run_tidewell_health},
      {"read_gateway_log_snapshot",
       Async,
       {arg::u32("lines")},
       commands::read_gateway_log_snapshot},
      {"tail_gateway_logs", Async, {arg::state<GatewayState>()}, commands::tail_gateway_logs},
      {"stop_gateway_log_tail",
       Async,
       {arg::state<GatewayState>()},
       commands::stop_gateway_log_tail},
  });
}

}  // namespace mossling
