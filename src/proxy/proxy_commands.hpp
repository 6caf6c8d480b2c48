#pragma once
// Starting, stopping and asking after the proxy server and its public tunnel,
// from the page and at start-up. A recorded server whose task has ended
// counts as not running; a tunnel is started only towards a server of ours
// that listens, and a tunnel whose cloudflared has ended counts as none.
#include <memory>

#include "app/app_handle.hpp"
#include "app/command.hpp"

namespace mossling {

struct ProxyServerState;

// The start-up task: starts the proxy server on its port and records it,
// then, once the server listens, starts the tunnel and records that.
// Everything it has to say goes to standard error.
void proxy_auto_start(std::shared_ptr<AppHandle> app);

// Kills, reaps and forgets the recorded tunnel child, if any, and ends a
// start in progress at whatever step it is; the URL stays.
void stop_tunnel_child(ProxyServerState& state);

// The quit's stop: stop_tunnel_child, and every later start ends at once.
void close_tunnels(ProxyServerState& state);

namespace commands {
Result<ordered_json> start_proxy_server(CommandContext& ctx);
Result<ordered_json> stop_proxy_server(CommandContext& ctx);
Result<ordered_json> get_proxy_port(CommandContext& ctx);
Result<ordered_json> start_tunnel(CommandContext& ctx);
Result<ordered_json> stop_tunnel(CommandContext& ctx);
Result<ordered_json> get_tunnel_url(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
