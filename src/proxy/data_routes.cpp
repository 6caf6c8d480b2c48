// The read-only routes paired devices use: gateway health, the agents, one
// agent's profile and chat sessions, and the gateway configuration. Every
// request reads afresh; nothing is cached.
#include <chrono>

#include <fmt/format.h>

#include "chat/session_list.hpp"
#include "core/env.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_routes.hpp"
#include "setup/agents.hpp"

namespace mossling {
namespace {

constexpr std::chrono::milliseconds kHealthProbeTimeout{2000};

// Route answers are generic JSON: keys of every object in ascending order.
json sorted(const ordered_json& value) { return json::parse(value.dump()); }

// Agent ids name folders below the state directory; only plain names reach
// the readers.
bool is_plain_agent_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_credential_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"token", "apikey", "password", "secret"}) {
    if (std::string_view(lower).ends_with(word)) return true;
  }
  return false;
}

void redact(json& node, bool inside_gateway_auth) {
  if (node.is_array()) {
    for (json& item : node) redact(item, inside_gateway_auth);
    return;
  }
  if (!node.is_object()) return;
  for (auto& [key, value] : node.items()) {
    if (!inside_gateway_auth && is_credential_key(key) && value.is_string()) {
      value = "***";
    } else {
      redact(value, inside_gateway_auth);
    }
  }
}

}  // namespace

json redact_config_secrets(json config) {
  json gateway_auth;
  const bool has_gateway_auth = config.is_object() && config.contains("gateway") &&
                                config["gateway"].is_object() &&
                                config["gateway"].contains("auth");
  if (has_gateway_auth) gateway_auth = config["gateway"]["auth"];
  redact(config, false);
  if (has_gateway_auth) config["gateway"]["auth"] = std::move(gateway_auth);
  return config;
}

ProxyReply health_handler(const ProxyRouterState& state) {
  const std::string url = fmt::format("http://127.0.0.1:{}/health", state.gateway_port);
  std::optional<unsigned> status = http_get_status(url, kHealthProbeTimeout);
  const bool up = status && *status >= 200 && *status <= 299;
  return json_reply(json{{"gateway", up ? "connected" : "disconnected"}, {"status", "ok"}});
}

ProxyReply list_agents_handler() {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return text_reply(500, snap.error());
  Result<std::vector<AgentSummary>> agents = read_agent_list(snap->home);
  if (!agents) return text_reply(500, agents.error());
  return json_reply(sorted(agent_list_json(*agents)));
}

ProxyReply agent_identity_handler(std::string_view agent_id) {
  if (!is_plain_agent_id(agent_id)) return text_reply(500, fmt::format("Invalid agent id: {}", agent_id));
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return text_reply(500, snap.error());
  Result<AgentProfile> profile = read_agent_profile(snap->home, std::string(agent_id));
  if (!profile) return text_reply(500, profile.error());
  return json_reply(sorted(agent_profile_json(*profile)));
}

ProxyReply agent_sessions_handler(std::string_view agent_id) {
  if (!is_plain_agent_id(agent_id)) return text_reply(500, fmt::format("Invalid agent id: {}", agent_id));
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
