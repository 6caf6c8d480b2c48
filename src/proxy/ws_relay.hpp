#pragma once
// The relay from a device's WebSocket on /ws to the local gateway. Holds
// Asio and Beast types: included only by the server and the relay itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "proxy/connection_table.hpp"
#include "proxy/relay_registry.hpp"

namespace mossling {

// Answers the checked upgrade request with 101 on `socket` (`decorate` adds
// the server's own headers to it) and relays every message between the
// device and a WebSocket of its own to the gateway at 127.0.0.1:
// `gateway_port`, until either side ends. `early_bytes`, what the device
// sent right after its upgrade request, go to the gateway first, once its
// handshake is done. Returns at once; the handshakes run on the socket's
// executor (its lane), within their time limit, the relaying on a relay
// loop. `lease` (the relay's place among its server instance's relays) and
// `slot` (the connection's place among its connections) are the relay's
// until it ends; through the lease, stopping the instance or revoking the
// token ends it.
void start_ws_relay(boost::asio::ip::tcp::socket socket,
                    const boost::beast::http::request<boost::beast::http::string_body>& request,
                    std::uint16_t gateway_port, std::shared_ptr<RelayLease> lease,
                    std::function<void(boost::beast::http::response<boost::beast::http::string_body>&)> decorate,
                    std::shared_ptr<ConnectionTable::Slot> slot, std::string early_bytes);

}  // namespace mossling
