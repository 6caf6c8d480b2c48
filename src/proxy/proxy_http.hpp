#pragma once
// Requests and answers of the proxy's routes as plain values, so the routes
// know nothing of the HTTP library that carries them.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace mossling {

class RelayLease;

struct ProxyRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query (an absolute-form target is cut down to them)
  std::optional<std::string> authorization;  // the first Authorization header
  std::optional<std::string> content_type;   // the first Content-Type header
  // The WebSocket upgrade headers (the first of each), for /ws.
  std::optional<std::string> connection;
  std::optional<std::string> upgrade;
  std::optional<std::string> websocket_key;
  std::optional<std::string> websocket_version;
  unsigned http_version = 11;  // 10 for HTTP/1.0
  // Who sent it: the peer's address, whether that is this machine (the
  // tunnel reaches us from there), and the client address the tunnel
  // forwarded (its Cf-Connecting-Ip header), if any.
  std::string peer_address;
  bool peer_is_loopback = false;
  std::optional<std::string> forwarded_client;
  std::string body;
  // Set when the body could not be read whole; the route decides the answer.
  std::optional<std::string> body_error;
  bool body_too_large = false;
};

// Status 101 means: switch the connection to the WebSocket relay.
struct ProxyReply {
  unsigned status = 200;
  std::string content_type;  // none when empty
  std::string body;
  // Further headers of the answer (Allow, Retry-After), in order.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // With 101: the relay's place among the instance's relays.
  std::shared_ptr<RelayLease> relay = {};
};

ProxyReply empty_reply(unsigned status);
ProxyReply text_reply(unsigned status, std::string text);
// Compact JSON; keys of plain json objects come out sorted.
ProxyReply json_reply(const json& value);
// 503 "The server is busy; try again shortly", to be asked again in a second:
// a connection beyond the cap, a client over its share, a relay over all.
ProxyReply busy_reply();

}  // namespace mossling
