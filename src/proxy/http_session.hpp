#pragma once
// One HTTP/1.1 connection of the proxy server. Asio types: included only by
// the server's own files.
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "proxy/connection_table.hpp"
#include "proxy/proxy_state.hpp"

namespace mossling {

// What the connections of one server instance share.
struct ProxyInstance {
  std::shared_ptr<ProxyRouterState> router;
  std::shared_ptr<ConnectionTable> connections;
};

// Serves requests on `socket` (whose executor runs its handlers one at a time:
// a lane, or a strand) until
// the peer closes, a time limit runs out, the server stops or makes room, or
// the connection becomes a WebSocket relay. Returns at once. `slot` is the
// connection's place in the instance's table.
void serve_http_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const ProxyInstance> instance,
                           std::shared_ptr<ConnectionTable::Slot> slot);

}  // namespace mossling
