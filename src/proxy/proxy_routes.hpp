#pragma once
// The proxy's routes over plain request and reply values. The router guards
// every route but health and pairing with the pairing-token check; the
// server adds the cross-origin headers to every reply.
#include <string_view>

#include "core/json.hpp"
#include "proxy/proxy_http.hpp"
#include "proxy/proxy_state.hpp"

namespace mossling {

// The whole route table: OPTIONS anywhere, the public and the guarded routes,
// 404 for any other path.
ProxyReply route_proxy_request(ProxyRouterState& state, const ProxyRequest& request);

// Whether the request presents a pairing token the table accepts now: the
// connection is a paired device's, not a stranger's. Never waits.
bool presents_accepted_token(const ProxyRouterState& state, const ProxyRequest& request);

// The request target as the routes take it: an absolute-form target
// ("http://host:port/path?query") becomes its path and query ("/" when it
// names no path), whatever its host. The refusal when it names a scheme
// other than http or https; any other target is kept as it is.
Result<std::string> origin_form_target(std::string_view target);

// POST /api/pair: reads the JSON body, checks the account session of the
// presented token against the owner's and appends a new pairing token.
ProxyReply pair_handler(ProxyRouterState& state, const ProxyRequest& request);

// GET /ws: the upgrade request's checks in order, each with its plain-text
// refusal; 101 when the connection may switch to the relay (the router then
// takes the relay's place, or refuses with 429 or 503).
ProxyReply websocket_upgrade_check(const ProxyRequest& request);

bool is_get_or_head(const ProxyRequest& request);
// GET or HEAD /api/health: the server answers it with its own asynchronous
// probe of the gateway and health_reply.
bool is_health_request(const ProxyRequest& request);
ProxyReply health_reply(bool gateway_up);
// The same answer, probing the gateway on the calling thread.
ProxyReply health_handler(const ProxyRouterState& state);
ProxyReply list_agents_handler();
ProxyReply agent_identity_handler(std::string_view agent_id);
ProxyReply agent_sessions_handler(std::string_view agent_id);
ProxyReply config_handler();

// The configuration as devices see it: every credential masked except the
// gateway's own authentication, which a device needs to speak to it.
json redact_config_secrets(json config);

// 32 lowercase hex digits of a random (version 4) UUID.
std::string random_uuid_hex();

}  // namespace mossling
