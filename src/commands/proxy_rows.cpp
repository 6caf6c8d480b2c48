// Proxy commands: the server that paired devices reach, its public tunnel,
// and the account pairing is bound to.
#include "app/managed_state.hpp"
#include "commands/area_rows.hpp"
#include "proxy/pairing_owner.hpp"
#include "proxy/proxy_commands.hpp"

namespace mossling {

void add_proxy_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  rows.insert(rows.end(), {
      {"start_proxy_server", Async, {arg::state<ProxyServerState>()}, commands::start_proxy_server},
      {"stop_proxy_server", Async, {arg::state<ProxyServerState>()}, commands::stop_proxy_server},
      {"get_proxy_port", Async, {arg::state<ProxyServerState>()}, commands::get_proxy_port},
      {"start_tunnel", Async, {arg::state<ProxyServerState>()}, commands::start_tunnel},
      {"stop_tunnel", Async, {arg::state<ProxyServerState>()}, commands::stop_tunnel},
      {"get_tunnel_url", Async, {arg::state<ProxyServerState>()}, commands::get_tunnel_url},
      {"set_pairing_owner", Sync, {arg::optional_text("token", arg_bytes::kField)}, commands::set_pairing_owner},
  });
}

}  // namespace mossling
