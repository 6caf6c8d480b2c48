#include "setup/config_repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/env.hpp"
#include "core/json_path.hpp"
#include "gateway/config_commands.hpp"
#include "gateway/tidewell_config.hpp"
#include "setup/agents.hpp"
#include "setup/config_update.hpp"
#include "setup/managed_provider.hpp"
#include "setup/memory_config.hpp"

namespace mossling {
namespace {

using Path = std::initializer_list<std::string_view>;

// The internal hooks the application's features rely on, all switched on.
json hooks_value() {
  const json on = {{"enabled", true}};
  return {{"internal",
           {{"enabled", true},
            {"entries", {{"boot-md", on}, {"command-logger", on}, {"session-memory", on}}}}}};
}

const json kRepairBundledSkills = json::array({"weather", "healthcheck"});
const json kMergeBundledSkills = json::array({"weather", "healthcheck", "skill-creator"});

bool is_object_at(const json& root, Path path) {
  const json* node = find_json_path(root, path);
  return node != nullptr && node->is_object();
}

bool is_true_at(const json& root, Path path) {
  const json* node = find_json_path(root, path);
  return node != nullptr && node->is_boolean() && node->get<bool>();
}

bool is_non_empty_text_at(const json& root, Path path) {
  const std::string* text = find_json_text(root, path);
  return text != nullptr && !text->empty();
}

// Whether `parent` is an object holding `key`, whatever its value.
bool has_member_at(const json& root, Path parent, std::string_view key) {
  const json* node = find_json_path(root, parent);
  return node != nullptr && node->is_object() && node->contains(key);
}

// agents.list holds an object whose id is the text "main".
bool has_main_agent(const json& root) {
  const json* list = find_json_path(root, {"agents", "list"});
  if (list == nullptr || !list->is_array()) return false;
  for (const json& entry : *list) {
    const std::string* id = find_json_text(entry, {"id"});
    if (id != nullptr && *id == "main") return true;
  }
  return false;
}

// What one run of the repair did: the key paths it repaired, and those it
// could not, each with the reason.
struct Repairs {
  std::vector<std::string> fixed;
  std::vector<std::string> blocked;
  bool changed_more = false;  // a change on the way to a repair that could not be made

  void cannot(std::string_view reported, const std::string& blocker, std::string_view wanted = "an object") {
    blocked.push_back(fmt::format("{} ({}, not {})", reported, blocker, wanted));
  }
};

// Puts `value` at parents.key, creating missing parents, and reports it; a
// parent of another type is left alone and told as the reason.
void repair_at(json& root, Path parents, std::string_view key, json value, std::string_view reported,
               Repairs& r) {
  if (json* parent = make_json_object_path(root, parents)) {
    (*parent)[std::string(key)] = std::move(value);
    r.fixed.emplace_back(reported);
  } else {
    r.cannot(reported, json_object_path_blocker(root, parents).value_or("?"));
  }
}

// The repair steps of the gateway section; an error only when no token could
// be generated.
Result<void> repair_gateway(json& root, Repairs& r) {
  if (!find_json_text(root, {"gateway", "mode"})) repair_at(root, {"gateway"}, "mode", "local", "gateway.mode", r);
  if (!is_non_empty_text_at(root, {"gateway", "auth", "token"})) {
    if (std::optional<std::string> blocker = json_object_path_blocker(root, {"gateway", "auth"})) {
      r.cannot("gateway.auth.token", *blocker);
    } else {
      Result<std::string> token = generate_gateway_token();
      if (!token) return Err(token.error());
      repair_at(root, {"gateway", "auth"}, "token", std::move(*token), "gateway.auth.token", r);
    }
  }
  if (!is_true_at(root, {"gateway", "http", "endpoints", "responses", "enabled"}))
    repair_at(root, {"gateway", "http", "endpoints", "responses"}, "enabled", true,
              "gateway.http.endpoints.responses.enabled", r);
  return {};
}

void repair_browser_and_plugins(json& root, Repairs& r) {
  const bool browser_changed = enforce_browser_profile(root);
  if (std::optional<std::string> blocker = json_object_path_blocker(root, {"browser", "profiles"})) {
    r.cannot("browser.profiles.tidewell", *blocker);
    r.changed_more = r.changed_more || browser_changed;
  } else if (browser_changed) {
    r.fixed.emplace_back("browser.profiles.tidewell");
  }
  if (allow_required_plugins(root)) r.fixed.emplace_back("plugins.allow");
  if (std::optional<std::string> blocker = json_object_path_blocker(root, {"plugins"})) {
    r.cannot("plugins.allow", *blocker);
  } else if (const json* allow = find_json_path(root, {"plugins", "allow"}); allow && !allow->is_array()) {
    r.cannot("plugins.allow", fmt::format("plugins.allow is {}", json_kind_text(*allow)), "an array");
  }
}

void repair_main_agent(json& root, Repairs& r) {
  if (has_main_agent(root)) return;
  json* agents = make_json_object_path(root, {"agents"});
  if (agents == nullptr) return r.cannot("agents.list", json_object_path_blocker(root, {"agents"}).value_or("?"));
  const json main_entry = {{"id", "main"}};
  json& list = (*agents)["list"];
  if (list.is_array()) {
    list.insert(list.begin(), main_entry);
  } else {
    list = json::array({main_entry});
  }
  r.fixed.emplace_back("agents.list");
}

// Every repair in order.
Result<Repairs> repair(json& root) {
  Repairs r;
  if (!is_non_empty_text_at(root, {"session", "reset", "mode"}))
    repair_at(root, {"session", "reset"}, "mode", "manual", "session.reset.mode", r);
  if (Result<void> done = repair_gateway(root, r); !done) return Err(done.error());
  if (!has_member_at(root, {"commands"}, "native"))
    repair_at(root, {"commands"}, "native", "auto", "commands.native", r);
  if (!has_member_at(root, {"messages"}, "ackReactionScope"))
    repair_at(root, {"messages"}, "ackReactionScope", "group-mentions", "messages.ackReactionScope", r);
  if (!is_object_at(root, {"hooks"})) {
    root["hooks"] = hooks_value();
    if (json* skills = make_json_object_path(root, {"skills"})) (*skills)["allowBundled"] = kRepairBundledSkills;
    r.fixed.emplace_back("hooks");
  }
  repair_browser_and_plugins(root, r);
  repair_main_agent(root, r);
  return r;
}

// A managed model without a context window gets the provider's.
void fill_managed_context_windows(json& root) {
  json* models = find_json_path(root, {"models", "providers", kManagedProviderKey, "models"});
  if (models == nullptr || !models->is_array()) return;
  for (json& model : *models) {
    if (model.is_object() && !model.contains("contextWindow"))
      model["contextWindow"] = kManagedContextWindow;
  }
}

void merge_defaults(json& root) {
  root["hooks"] = hooks_value();
  enforce_browser_profile(root);
  if (json* skills = make_json_object_path(root, {"skills"})) (*skills)["allowBundled"] = kMergeBundledSkills;
  allow_required_plugins(root);
  fill_managed_context_windows(root);
}

}  // namespace

ordered_json config_completeness(const json& root) {
  ordered_json flags = ordered_json::object();
  flags["has_provider"] = is_non_empty_text_at(root, {"agents", "defaults", "model", "primary"});
  flags["has_gateway"] = is_object_at(root, {"gateway"});
  flags["has_gateway_mode"] = find_json_text(root, {"gateway", "mode"}) != nullptr;
  flags["has_gateway_token"] = is_non_empty_text_at(root, {"gateway", "auth", "token"});
  flags["has_insecure_auth"] = is_true_at(root, {"gateway", "controlUi", "allowInsecureAuth"});
  flags["has_responses_enabled"] =
      is_true_at(root, {"gateway", "http", "endpoints", "responses", "enabled"});
  flags["has_hooks"] = is_object_at(root, {"hooks"});
  flags["has_commands"] = is_object_at(root, {"commands"});
  flags["has_messages"] = is_object_at(root, {"messages"});
  flags["has_meta"] = is_object_at(root, {"meta"});
  flags["has_memory"] = is_qmd_memory_configured(root);
  flags["has_session_reset_mode"] = is_non_empty_text_at(root, {"session", "reset", "mode"});
  flags["has_agents_list"] = has_main_agent(root);
  return flags;
}

ordered_json check_config_completeness(std::string_view home) {
  Result<std::optional<json>> config = load_tidewell_config(home);
  return config_completeness(config && config->has_value() ? **config : json());
}

CommandResult remediate_missing_config(std::string_view home) {
  CommandResult r{"remediate config", "No config remediation needed", 0};
  Repairs repairs;
  Result<bool> written = update_tidewell_config(home, [&](json& root) -> Result<bool> {
    if (!root.is_object())
      return Err(fmt::format("Cannot repair {}: {}, not an object", tidewell_config_path(home).string(),
                             *json_object_path_blocker(root, {})));
    Result<Repairs> repaired = repair(root);
    if (!repaired) return Err(repaired.error());
    repairs = std::move(*repaired);
    return !repairs.fixed.empty() || repairs.changed_more;
  });
  if (!written) return {r.command, written.error(), 1};
  std::vector<std::string> told;
  if (!repairs.fixed.empty()) told.push_back(fmt::format("Fixed: {}", fmt::join(repairs.fixed, ", ")));
  // A repair that was needed and could not be made is a failure, even beside others that were.
  if (!repairs.blocked.empty()) {
    told.push_back(fmt::format("Cannot fix: {}", fmt::join(repairs.blocked, ", ")));
    r.exit_code = 1;
  }
  if (!told.empty()) r.output = fmt::format("{}", fmt::join(told, ". "));
  return r;
}

CommandResult merge_tidewell_hooks_config(std::string_view home) {
  CommandResult r{"merge hooks config", "", 1};
  Result<bool> written = update_tidewell_config(home, [&](json& root) -> Result<bool> {
    if (!root.is_object())
      return Err(fmt::format("Cannot merge the defaults into {}: {}, not an object",
                             tidewell_config_path(home).string(), *json_object_path_blocker(root, {})));
    merge_defaults(root);
    return true;
  });
  if (!written) {
    r.output = written.error();
    return r;
  }
  r.output = fmt::format("Hooks config written to {}", tidewell_config_path(home).string());
  r.exit_code = 0;
  return r;
}

namespace commands {
namespace {

// A repair command without HOME answers the snapshot's text.
template <class Repair>
Result<ordered_json> with_home(std::string command, Repair repair_config) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return command_result_json(CommandResult{std::move(command), snap.error(), 1});
  return command_result_json(repair_config(snap->home));
}

}  // namespace

Result<ordered_json> check_config_completeness(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return config_completeness(json());
  return mossling::check_config_completeness(snap->home);
}

Result<ordered_json> remediate_missing_config(CommandContext&) {
  return with_home("remediate config", mossling::remediate_missing_config);
}

Result<ordered_json> merge_tidewell_hooks_config(CommandContext&) {
  return with_home("merge hooks config", mossling::merge_tidewell_hooks_config);
}

}  // namespace commands
}  // namespace mossling
