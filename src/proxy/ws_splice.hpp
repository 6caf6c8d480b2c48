#pragma once
// The relay once both WebSocket handshakes are done: the device's and the
// gateway's sockets spliced together on a relay loop, frames forwarded as
// the bytes they came in (a device's frames are masked as a client's to the
// gateway must be, the gateway's unmasked as a server's to the device must
// be) while each side's pings and closes are answered on that side.
#include <memory>
#include <string>

#include "proxy/relay_loop.hpp"

namespace mossling {

class WsSplice;

// Starts the splice on `loop` (from any thread): `client_fd` and
// `gateway_fd` are connected, non-blocking sockets it now owns;
// `client_bytes` what the device sent right after its upgrade request,
// `gateway_bytes` what the gateway sent right after its handshake answer:
// each goes on first, checked as the frames read later are. `slot` is let
// go when the relay ends. The result stops it (stop_splice).
std::shared_ptr<WsSplice> start_splice(RelayLoop& loop, int client_fd, int gateway_fd, std::string client_bytes,
                                       std::string gateway_bytes, std::shared_ptr<void> slot);

// Ends the relay as the server's stop does: both connections are closed
// without a close message. Any thread.
void stop_splice(const std::shared_ptr<WsSplice>& splice);

}  // namespace mossling
