// The route table. OPTIONS is a cross-origin preflight on any path; unknown
// paths get 404 without a token check; the guarded routes check the pairing
// token before their method.
#include <mutex>
#include <optional>
#include <string>

#include "core/utf8.hpp"
#include "proxy/proxy_routes.hpp"

namespace mossling {
namespace {

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

enum class Route { Agents, AgentSessions, AgentIdentity, Config, WebSocket, NotFound };

struct Match {
  Route route = Route::NotFound;
  std::string_view id;  // raw path segment for the per-agent routes
};

Match match_guarded(std::string_view path) {
  if (path == "/api/agents") return {Route::Agents};
  if (path == "/api/config") return {Route::Config};
  if (path == "/ws") return {Route::WebSocket};
  constexpr std::string_view kAgentPrefix = "/api/agents/";
  if (!path.starts_with(kAgentPrefix)) return {};
  std::string_view rest = path.substr(kAgentPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return {};
  const std::string_view id = rest.substr(0, slash);
  const std::string_view tail = rest.substr(slash);
  if (tail == "/sessions") return {Route::AgentSessions, id};
  if (tail == "/identity") return {Route::AgentIdentity, id};
  return {};
}

ProxyReply serve_guarded(const Match& match, const ProxyRequest& request) {
  if (request.method != "GET") return empty_reply(405);
  switch (match.route) {
    case Route::Agents:
      return list_agents_handler();
    case Route::Config:
      return config_handler();
    case Route::WebSocket:
      // The relay to the gateway is not part of this build.
      return text_reply(501, "WebSocket relay is not available");
    case Route::AgentSessions:
    case Route::AgentIdentity: {
      std::optional<std::string> id = percent_decode(match.id);
      if (!id) return text_reply(400, "Invalid URL: path segment is not valid UTF-8");
      return match.route == Route::AgentSessions ? agent_sessions_handler(*id)
                                                 : agent_identity_handler(*id);
    }
    case Route::NotFound:
      break;
  }
  return empty_reply(404);
}

}  // namespace

ProxyReply route_proxy_request(ProxyRouterState& state, const ProxyRequest& request) {
  if (request.method == "OPTIONS") return empty_reply(200);
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/health") return request.method == "GET" ? health_handler(state) : empty_reply(405);
  if (path == "/api/pair") return request.method == "POST" ? pair_handler(state, request) : empty_reply(405);
  const Match match = match_guarded(path);
  if (match.route == Route::NotFound) return empty_reply(404);
  std::optional<std::string> token = presented_token(request.authorization, target);
  if (!token) return empty_reply(401);
  // Held until the route has answered, so a pairing appends between checks.
  std::shared_lock guard(state.tokens_lock);
  if (!token_accepted(state.tokens, *token, unix_seconds(now()))) return empty_reply(401);
  return serve_guarded(match, request);
}

}  // namespace mossling
