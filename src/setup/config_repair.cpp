#include "setup/config_repair.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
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

// Which paths are whose. The application owns the browser profile
// (browser.defaultProfile, browser.profiles.tidewell, no browser.profiles.chrome),
// gateway.http.endpoints.responses.enabled and its hook entries under
// hooks.internal: those are set whatever they hold. Every other setting is
// added only where nothing is set (missing or null), and a value the user put
// there stays: one of another type is named, as a failure when the setting is
// one the application cannot work without ("Cannot fix"), else as kept ("Kept").

constexpr std::array<std::string_view, 3> kHookEntries = {"boot-md", "command-logger", "session-memory"};

// The internal hooks the application's features rely on, all switched on.
json hooks_value() {
  json entries = json::object();
  for (std::string_view name : kHookEntries) entries[std::string(name)] = {{"enabled", true}};
  return {{"internal", {{"enabled", true}, {"entries", std::move(entries)}}}};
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

bool is_absent(const json* value) { return value == nullptr || value->is_null(); }

// The user switched it off: the boolean false.
bool is_off(const json* value) { return value != nullptr && value->is_boolean() && !value->get<bool>(); }

std::string dotted(Path path) { return fmt::format("{}", fmt::join(path, ".")); }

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

// What one run of the repair or the merge did: the key paths it set, the
// user's values it kept, and the settings it could not make, each with the
// reason.
struct Repairs {
  std::vector<std::string> fixed;
  std::vector<std::string> kept;
  std::vector<std::string> blocked;

  void cannot(std::string_view reported, const std::string& blocker, std::string_view wanted = "an object") {
    blocked.push_back(fmt::format("{} ({}, not {})", reported, blocker, wanted));
  }
  void keep(std::string_view reported, const std::string& mismatch) {
    kept.push_back(fmt::format("{} ({})", reported, mismatch));
  }

  // The answer: `head`, then what was kept and what could not be made (exit 1).
  CommandResult answer(std::string command, std::optional<std::string> head) const {
    std::vector<std::string> told;
    if (head) told.push_back(std::move(*head));
    if (!kept.empty()) told.push_back(fmt::format("Kept: {}", fmt::join(kept, ", ")));
    if (!blocked.empty()) told.push_back(fmt::format("Cannot fix: {}", fmt::join(blocked, ", ")));
    return {std::move(command), fmt::format("{}", fmt::join(told, ". ")), blocked.empty() ? 0 : 1};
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

// A text setting the repair adds only where none is set. `empty_is_unset`:
// an empty text counts as none. `make` is asked for the value only when it can
// be put in place. A value of another type stays, and the repair fails for it.
Result<void> add_text_if_unset(json& root, Path parents, std::string_view key, bool empty_is_unset,
                               const std::function<Result<std::string>()>& make, Repairs& r) {
  const std::string reported = fmt::format("{}.{}", dotted(parents), key);
  const json* parent = find_json_path(root, parents);
  const json* value = parent != nullptr && parent->is_object() ? find_json_path(*parent, {key}) : nullptr;
  if (value != nullptr && value->is_string()) {
    if (!(empty_is_unset && value->get_ref<const std::string&>().empty())) return {};
  } else if (!is_absent(value)) {
    r.cannot(reported, fmt::format("{} is {}", reported, json_kind_text(*value)), "a text");
    return {};
  }
  if (std::optional<std::string> blocker = json_object_path_blocker(root, parents)) {
    r.cannot(reported, *blocker);
    return {};
  }
  Result<std::string> made = make();
  if (!made) return Err(made.error());
  repair_at(root, parents, key, std::move(*made), reported, r);
  return {};
}

auto fixed_text(const char* text) {
  return [text]() -> Result<std::string> { return std::string(text); };
}

// The repair steps of the gateway section; an error only when no token could
// be generated.
Result<void> repair_gateway(json& root, Repairs& r) {
  if (Result<void> done = add_text_if_unset(root, {"gateway"}, "mode", false, fixed_text("local"), r); !done)
    return done;
  if (Result<void> done = add_text_if_unset(root, {"gateway", "auth"}, "token", true, generate_gateway_token, r);
      !done)
    return done;
  if (!is_true_at(root, {"gateway", "http", "endpoints", "responses", "enabled"}))
    repair_at(root, {"gateway", "http", "endpoints", "responses"}, "enabled", true,
              "gateway.http.endpoints.responses.enabled", r);
  return {};
}

// A key the repair adds to `parent` when it is missing or null, whatever else the user set there.
void add_member_if_unset(json& root, std::string_view parent, std::string_view key, json value, Repairs& r) {
  const json* section = find_json_path(root, {parent});
  if (section != nullptr && section->is_object() && !is_absent(find_json_path(*section, {key}))) return;
  repair_at(root, {parent}, key, std::move(value), fmt::format("{}.{}", parent, key), r);
}

// What the browser rules changed, each path by name, and the managed
// profile they could not put in place.
void note_browser_changes(const json& root, std::vector<std::string> changed, Repairs& r) {
  for (std::string& path : changed) r.fixed.push_back(std::move(path));
  if (std::optional<std::string> blocker = json_object_path_blocker(root, {"browser", "profiles"}))
    r.cannot("browser.profiles.tidewell", *blocker);
}

void repair_browser_and_plugins(json& root, Repairs& r) {
  note_browser_changes(root, enforce_browser_profile(root), r);
  if (allow_required_plugins(root)) r.fixed.emplace_back("plugins.allow");
  if (std::optional<std::string> kept = required_plugins_kept(root)) r.kept.push_back(std::move(*kept));
}

void repair_main_agent(json& root, Repairs& r) {
  if (has_main_agent(root)) return;
  json* agents = make_json_object_path(root, {"agents"});
  if (agents == nullptr) return r.cannot("agents.list", json_object_path_blocker(root, {"agents"}).value_or("?"));
  const json main_entry = {{"id", "main"}};
  json& list = (*agents)["list"];
  if (list.is_array()) {
    list.insert(list.begin(), main_entry);
  } else if (list.is_null()) {
    list = json::array({main_entry});
  } else {
    return r.cannot("agents.list", fmt::format("agents.list is {}", json_kind_text(list)), "an array");
  }
  r.fixed.emplace_back("agents.list");
}

// The bundled skills allowed: `wanted` as the list when there is none; with
// `append`, the items of `wanted` it lacks added to the user's list. A
// `skills` or list of another type is the user's and named.
void allow_bundled_skills(json& root, const json& wanted, bool append, Repairs& r) {
  if (std::optional<std::string> mismatch = json_kind_mismatch(root, {"skills", "allowBundled"}, JsonKind::array))
    return r.keep("skills.allowBundled", *mismatch);
  json& list = (*make_json_object_path(root, {"skills"}))["allowBundled"];
  if (list.is_null()) {
    list = wanted;
    return;
  }
  if (!append) return;
  for (const json& item : wanted)
    if (!json_list_contains(item, list)) list.push_back(item);
}

// Every repair in order.
Result<Repairs> repair(json& root) {
  Repairs r;
  // Only a token that cannot be generated fails the whole run.
  (void)add_text_if_unset(root, {"session", "reset"}, "mode", true, fixed_text("manual"), r);
  if (Result<void> done = repair_gateway(root, r); !done) return Err(done.error());
  add_member_if_unset(root, "commands", "native", "auto", r);
  add_member_if_unset(root, "messages", "ackReactionScope", "group-mentions", r);
  if (!is_object_at(root, {"hooks"})) {
    root["hooks"] = hooks_value();
    allow_bundled_skills(root, kRepairBundledSkills, /*append=*/false, r);
    r.fixed.emplace_back("hooks");
  }
  repair_browser_and_plugins(root, r);
  repair_main_agent(root, r);
  return r;
}

// The application's hook entries switched on, beside whatever else the user
// keeps under hooks; an entry (or the internal hooks as a whole) the user
// switched off with `enabled: false` stays off.
void merge_hooks(json& root) {
  json& hooks = root["hooks"];
  if (!hooks.is_object()) {
    hooks = hooks_value();
    return;
  }
  json& internal = hooks["internal"];
  if (!internal.is_object()) {
    internal = hooks_value()["internal"];
    return;
  }
  if (!is_off(find_json_path(internal, {"enabled"}))) internal["enabled"] = true;
  json& entries = internal["entries"];
  if (!entries.is_object()) entries = json::object();
  for (std::string_view name : kHookEntries) {
    json& entry = entries[std::string(name)];
    if (!entry.is_object()) {
      entry = {{"enabled", true}};
    } else if (!is_off(find_json_path(entry, {"enabled"}))) {
      entry["enabled"] = true;
    }
  }
}

// A managed model without a context window gets the provider's.
void fill_managed_context_windows(json& root) {
  json* models = find_json_path(root, {"models", "providers", kManagedProviderKey, "models"});
  if (models == nullptr || !models->is_array()) return;
  for (json& model : *models) {
    if (model.is_object() && is_absent(find_json_path(model, {"contextWindow"})))
      model["contextWindow"] = kManagedContextWindow;
  }
}

Repairs merge_defaults(json& root) {
  Repairs r;
  merge_hooks(root);
  note_browser_changes(root, enforce_browser_profile(root), r);
  allow_bundled_skills(root, kMergeBundledSkills, /*append=*/true, r);
  allow_required_plugins(root);
  if (std::optional<std::string> kept = required_plugins_kept(root)) r.kept.push_back(std::move(*kept));
  fill_managed_context_windows(root);
  return r;
}

}  // namespace

ordered_json config_completeness(const json& root) {
  const std::string* model = configured_primary_model(root);
  ordered_json flags = ordered_json::object();
  flags["has_provider"] = model != nullptr && !model->empty();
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
  Repairs repairs;
  Result<bool> written = update_tidewell_config(home, [&](json& root) -> Result<bool> {
    if (!root.is_object())
      return Err(fmt::format("Cannot repair {}: {}, not an object", tidewell_config_path(home).string(),
                             *json_object_path_blocker(root, {})));
    Result<Repairs> repaired = repair(root);
    if (!repaired) return Err(repaired.error());
    repairs = std::move(*repaired);
    return !repairs.fixed.empty();
  });
  if (!written) return {"remediate config", written.error(), 1};
  std::optional<std::string> head;
  if (!repairs.fixed.empty()) {
    head = fmt::format("Fixed: {}", fmt::join(repairs.fixed, ", "));
  } else if (repairs.blocked.empty()) {
    // A repair that was needed and could not be made is a failure, never "nothing needed".
    head = "No config remediation needed";
  }
  return repairs.answer("remediate config", std::move(head));
}

CommandResult merge_tidewell_hooks_config(std::string_view home) {
  Repairs merged;
  Result<bool> written = update_tidewell_config(home, [&](json& root) -> Result<bool> {
    if (!root.is_object())
      return Err(fmt::format("Cannot merge the defaults into {}: {}, not an object",
                             tidewell_config_path(home).string(), *json_object_path_blocker(root, {})));
    merged = merge_defaults(root);
    return true;
  });
  if (!written) return {"merge hooks config", written.error(), 1};
  return merged.answer("merge hooks config",
                       fmt::format("Hooks config written to {}", tidewell_config_path(home).string()));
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
