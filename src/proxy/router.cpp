// The route table. OPTIONS is a cross-origin preflight on any path; unknown
// paths get 404 without a token check; the guarded routes check the pairing
// token before their method; an upgrade to the relay takes a place among
// the relays.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "proxy/pairing_owner.hpp"
#include "proxy/proxy_routes.hpp"

namespace mossling {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether the comma-separated header value holds `token` in any letter case.
bool header_has_token(std::string_view value, std::string_view token) {
  while (true) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (ascii_iequals(item, token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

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

// 405 naming the methods the path takes.
ProxyReply method_not_allowed(std::string_view allowed, std::string text = "") {
  ProxyReply reply = text.empty() ? empty_reply(405) : text_reply(405, std::move(text));
  reply.headers.emplace_back("Allow", std::string(allowed));
  return reply;
}

constexpr std::string_view kGetAndHead = "GET, HEAD";

// The upgrade, once its checks passed, takes a place among the relays.
ProxyReply upgrade_to_relay(ProxyRouterState& state, const ProxyRequest& request, std::string_view token,
                            const RelayAccess& access) {
  ProxyReply reply = websocket_upgrade_check(request);
  if (reply.status != 101) return reply;
  RelayRegistry::Reservation place = state.relays->reserve(token, access);
  if (!place.lease && place.refusal == RelayRefusal::too_many_for_token) {
    return text_reply(429, fmt::format("Too many relays for this device (at most {})", kRelaysPerToken));
  }
  if (!place.lease) return busy_reply();
  reply.relay = std::move(place.lease);
  return reply;
}

ProxyReply serve_guarded(ProxyRouterState& state, const Match& match, const ProxyRequest& request,
                         std::string_view token, const RelayAccess& access) {
  // HEAD is routed like GET (the server leaves the body out) and only the
  // upgrade refuses it.
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) {
    return method_not_allowed(match.route == Route::WebSocket ? "GET" : kGetAndHead);
  }
  switch (match.route) {
    case Route::Agents:
      return list_agents_handler();
    case Route::Config:
      return config_handler();
    case Route::WebSocket:
      return upgrade_to_relay(state, request, token, access);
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

bool is_get_or_head(const ProxyRequest& request) {
  return request.method == "GET" || request.method == "HEAD";
}

bool is_health_request(const ProxyRequest& request) {
  const std::string_view target = request.target;
  return is_get_or_head(request) && target.substr(0, target.find('?')) == "/api/health";
}

ProxyReply websocket_upgrade_check(const ProxyRequest& request) {
  if (request.method != "GET") return method_not_allowed("GET", "Request method must be `GET`");
  const bool connection_upgrade =
      request.connection && is_valid_utf8(*request.connection) &&
      header_has_token(*request.connection, "upgrade");
  if (!connection_upgrade) return text_reply(400, "Connection header did not include 'upgrade'");
  if (!request.upgrade || !ascii_iequals(*request.upgrade, "websocket")) {
    return text_reply(400, "`Upgrade` header did not include 'websocket'");
  }
  if (!request.websocket_key) return text_reply(400, "`Sec-WebSocket-Key` header missing");
  if (request.websocket_version != "13") {
    return text_reply(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  // HTTP/1.0 has no way to switch protocols.
  if (request.http_version != 11) {
    return text_reply(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return empty_reply(101);
}

ProxyReply route_proxy_request(ProxyRouterState& state, const ProxyRequest& request) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  // Pairing words this answer itself, after its own checks.
  if (request.body_error && !(path == "/api/pair" && request.method == "POST")) {
    return text_reply(400, fmt::format("Failed to buffer the request body: {}", *request.body_error));
  }
  if (request.method == "OPTIONS") return empty_reply(200);
  if (path == "/api/health") {
    return is_get_or_head(request) ? health_handler(state) : method_not_allowed(kGetAndHead);
  }
  if (path == "/api/pair") return request.method == "POST" ? pair_handler(state, request) : method_not_allowed("POST");
  const Match match = match_guarded(path);
  if (match.route == Route::NotFound) return empty_reply(404);
  std::optional<std::string> token = presented_token(request.authorization, target);
  if (!token) return empty_reply(401);
  // A new sign-in is being checked: whether its devices stay is known soon.
  await_pairing_owner_check();
  const std::uint64_t owner_epoch = pairing_owner_epoch();
  // Held until the route has answered, so a pairing appends between checks.
  std::shared_lock guard(state.tokens_lock);
  const std::optional<std::uint64_t> until = token_accepted_until(state.tokens, *token, unix_seconds(now()), owner_epoch);
  if (!until) return empty_reply(401);
  return serve_guarded(state, match, request, *token, {owner_epoch, *until});
}

bool presents_accepted_token(const ProxyRouterState& state, const ProxyRequest& request) {
  const std::optional<std::string> token = presented_token(request.authorization, request.target);
  if (!token) return false;
  std::shared_lock guard(state.tokens_lock);
  return token_accepted(state.tokens, *token, unix_seconds(now()), pairing_owner_epoch());
}

Result<std::string> origin_form_target(std::string_view target) {
  if (target.starts_with('/') || target == "*") return std::string(target);
  // scheme ":" as an absolute URI begins; anything else is left to the routes.
  std::size_t colon = 0;
  while (colon < target.size() && (std::isalnum(static_cast<unsigned char>(target[colon])) ||
                                   target[colon] == '+' || target[colon] == '-' || target[colon] == '.')) {
    ++colon;
  }
  if (colon == 0 || colon == target.size() || target[colon] != ':' ||
      !std::isalpha(static_cast<unsigned char>(target[0]))) {
    return std::string(target);
  }
  const std::string_view scheme = target.substr(0, colon);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) {
    return Err(fmt::format("the request target's scheme {} is neither http nor https", scheme));
  }
  std::string_view rest = target.substr(colon + 1);
  if (rest.starts_with("//")) {
    // The host is not looked at: the connection already reached us.
    rest.remove_prefix(2);
    rest.remove_prefix(std::min(rest.find_first_of("/?"), rest.size()));
  }
  return rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
}

}  // namespace mossling
