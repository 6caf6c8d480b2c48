// The read-only routes paired devices use: gateway health, the agents, one
// agent's profile and chat sessions, and the gateway configuration. Every
// request reads afresh; nothing is cached.
#include <chrono>

#include <fmt/format.h>

#include "chat/session_list.hpp"
#include "core/env.hpp"
#include "core/timing.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_routes.hpp"
#include "setup/agents.hpp"

namespace mossling {
namespace {

// Route answers are generic JSON: keys of every object in ascending order.
json sorted(const ordered_json& value) { return json::parse(value.dump()); }

}  // namespace

ProxyReply health_reply(bool gateway_up) {
  // Written out: the route is the one devices poll most.
  return {200, "application/json",
          gateway_up ? R"({"gateway":"connected","status":"ok"})" : R"({"gateway":"disconnected","status":"ok"})"};
}

ProxyReply health_handler(const ProxyRouterState& state) {
  const std::string url = fmt::format("http://127.0.0.1:{}/health", state.gateway_port);
  std::optional<unsigned> status = http_get_status(url, timing().proxy_health_probe_limit);
  return health_reply(status && *status >= 200 && *status <= 299);
}

ProxyReply list_agents_handler() {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return text_reply(500, snap.error());
  Result<std::vector<AgentSummary>> agents = read_agent_list(snap->home);
  if (!agents) return text_reply(500, agents.error());
  return json_reply(sorted(agent_list_json(*agents)));
}

ProxyReply agent_identity_handler(std::string_view agent_id) {
  // Handed on as it came: the profile reader only looks the id up in the
  // configuration, and the sessions reader refuses an id that names no
  // folder of the agents' own.
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return text_reply(500, snap.error());
  Result<AgentProfile> profile = read_agent_profile(snap->home, std::string(agent_id));
  if (!profile) return text_reply(500, profile.error());
  return json_reply(sorted(agent_profile_json(*profile)));
}

ProxyReply agent_sessions_handler(std::string_view agent_id) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return text_reply(500, snap.error());
  Result<std::vector<ChatSessionSummary>> sessions = list_chat_sessions(*snap, agent_id);
  if (!sessions) return text_reply(500, sessions.error());
  json list = json::array();
  for (const ChatSessionSummary& s : *sessions) list.push_back(sorted(to_json(s)));
  return json_reply(list);
}

ProxyReply config_handler() {
  CommandResult raw = read_tidewell_config_raw();
  if (raw.exit_code != 0) return json_reply(json{{"error", raw.output}});
  Result<json> parsed = parse_json(raw.output);
  if (!parsed) return json_reply(json{{"error", "Failed to parse config output"}});
  return json_reply(redact_config_secrets(std::move(*parsed)));
}

}  // namespace mossling
