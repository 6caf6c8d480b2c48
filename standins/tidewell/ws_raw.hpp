#pragma once
// The raw relay-test mode (TIDEWELL_FAKE_WS_RAW=1): instead of the gateway's
// protocol, an upgraded connection records its handshake, echoes every text
// and binary message, and obeys a few text commands. Runs on the HTTP
// connection's own thread.
#include "http_internal.hpp"

namespace tidewell_standin {

void serve_raw_websocket(tcp::socket& socket, Request request);

}  // namespace tidewell_standin
