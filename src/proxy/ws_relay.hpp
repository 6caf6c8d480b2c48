#pragma once
// The relay from a device's WebSocket on /ws to the local gateway. Holds
// Asio and Beast types: included only by the server and the relay itself.
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "proxy/connection_table.hpp"
#include "proxy/proxy_state.hpp"

namespace mossling {

// Answers the checked upgrade request with 101 on `socket` (`decorate` adds
// the server's own headers to it) and relays every message between the
// device and a WebSocket of its own to the gateway at 127.0.0.1:<gateway
// port>, until either side ends. Returns at once; the handshakes run on the
// socket's executor (its lane), within their time limit, the relaying on a
// relay loop. The relay registers itself with `router`, so that stopping
// the server instance ends it. `slot` (the connection's place among the
// server's connections) is the relay's until it ends.
void start_ws_relay(boost::asio::ip::tcp::socket socket,
                    const boost::beast::http::request<boost::beast::http::string_body>& request,
                    std::shared_ptr<ProxyRouterState> router,
                    std::function<void(boost::beast::http::response<boost::beast::http::string_body>&)> decorate,
                    std::shared_ptr<ConnectionTable::Slot> slot);

}  // namespace mossling
