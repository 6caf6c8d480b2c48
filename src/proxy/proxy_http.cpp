/*
 * Builds the plain reply values that to_response later turns into HTTP answers.
 */
#include "proxy/proxy_http.hpp"

namespace mossling {

ProxyReply empty_reply(unsigned status) { return {status, "", ""}; }

ProxyReply text_reply(unsigned status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

ProxyReply json_reply(const json& value) {
  Result<std::string> text = to_compact_json(value);
  // A value that cannot be serialised is still answered with status 200, its body the JSON text
  // null.
  return {200, "application/json", text ? *text : "null"};
}

ProxyReply busy_reply() {
  ProxyReply reply = text_reply(503, "The server is busy; try again shortly");
  reply.headers.emplace_back("Retry-After", "1");
  return reply;
}

}  // namespace mossling
