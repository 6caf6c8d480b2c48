#include "setup/managed_provider.hpp"

#include <functional>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/unicode.hpp"
#include "core/json_path.hpp"
#include "gateway/tidewell_config.hpp"
#include "setup/config_update.hpp"

namespace mossling {
namespace {

std::string managed_model_id(const EnvSnapshot& snap) {
  return snap.managed_model_id.value_or(std::string(kDefaultManagedModelId));
}

// The provider's whole entry: models.providers.mossling-managed is the
// application's own and replaced as a whole. models.mode "merge" (the managed
// provider beside the gateway's own) only where the user set no mode.
void write_managed_entry(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  json& providers = *make_json_object_path(root, {"models", "providers"});
  json& mode = root["models"]["mode"];
  if (mode.is_null()) mode = "merge";
  providers[std::string(kManagedProviderKey)] = json{
      {"api", "anthropic-messages"},
      {"apiKey", auth_token},
      {"baseUrl", auth_server_base_url() + "/api/llm"},
      {"models", json::array({json{{"contextWindow", kManagedContextWindow},
                                   {"id", managed_model_id(snap)},
                                   {"name", kManagedModelName}}})},
  };
}

// The entry and the agents' default model. The model is what this command
// sets: a model written as a text becomes the object form with the managed
// model; other keys of the object form (fallbacks) stay.
void write_managed_provider(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  write_managed_entry(root, auth_token, snap);
  json& model = (*make_json_object_path(root, {"agents", "defaults"}))["model"];
  if (!model.is_object()) model = json::object();
  model["primary"] = fmt::format("{}/{}", kManagedProviderKey, managed_model_id(snap));
}

// The key alone; a missing (or null) entry is written whole. The agents'
// model is never touched. False when the entry holds this key already: every start of
// a signed-in dashboard asks, and an unchanged file is not rewritten.
bool write_managed_key(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  json* entry = find_json_path(root, {"models", "providers", kManagedProviderKey});
  if (entry != nullptr && entry->is_object()) {
    const json* key = find_json_path(*entry, {"apiKey"});
    if (key != nullptr && *key == auth_token) return false;
    (*entry)["apiKey"] = auth_token;
  } else {
    write_managed_entry(root, auth_token, snap);
  }
  return true;
}

// What keeps the entry (and, with `with_model`, the agents' model) out: the
// user's value of another type on the way, told as "models is a text". The
// entry itself counts: a text or a switch there ("disabled", false) is the
// user's own, replaced no more than a models of theirs would be.
std::optional<std::string> managed_blocker(const json& root, bool with_model) {
  if (std::optional<std::string> blocker =
          json_object_path_blocker(root, {"models", "providers", kManagedProviderKey}))
    return blocker;
  if (with_model) return json_object_path_blocker(root, {"agents", "defaults"});
  return std::nullopt;
}

// One edit of tidewell.json with the user's token, answered as `command`:
// `what` names the edit in a refusal, `done` in the answer.
CommandResult write_with_token(std::string command, const std::string& auth_token,
                               std::string_view what, std::string_view done, bool with_model,
                               const std::function<bool(json&, const EnvSnapshot&)>& change) {
  CommandResult r{std::move(command), "", 1};
  if (trim_unicode_ws(auth_token).empty()) {
    r.output = "Auth token is required.";
    return r;
  }
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) {
    r.output = snap.error();
    return r;
  }
  // The token goes in as received: the account service checks it, not us.
  Result<bool> written = update_tidewell_config(snap->home, [&](json& root) -> Result<bool> {
    // Whatever the file holds instead of settings, or of another type where the
    // settings go, is the user's: never replaced.
    std::optional<std::string> blocker = json_object_path_blocker(root, {});
    if (!blocker) blocker = managed_blocker(root, with_model);
    if (blocker)
      return Err(fmt::format("Cannot {} in {}: {}, not an object", what,
                             tidewell_config_path(snap->home).string(), *blocker));
    return change(root, *snap);
  });
  if (!written) {
    r.output = written.error();
    return r;
  }
  r.output = fmt::format("{} at {}", done, tidewell_config_path(snap->home).string());
  r.exit_code = 0;
  return r;
}

}  // namespace

CommandResult configure_managed_provider(const std::string& auth_token) {
  return write_with_token("configure managed provider", auth_token, "configure the managed provider",
                          "Managed provider configured", /*with_model=*/true,
                          [&](json& root, const EnvSnapshot& snap) {
                            write_managed_provider(root, auth_token, snap);
                            return true;
                          });
}

CommandResult set_managed_provider_key(const std::string& auth_token) {
  return write_with_token("set managed provider key", auth_token, "set the managed provider key",
                          "Managed provider key set", /*with_model=*/false,
                          [&](json& root, const EnvSnapshot& snap) {
                            return write_managed_key(root, auth_token, snap);
                          });
}

namespace commands {

Result<ordered_json> configure_managed_provider(CommandContext& ctx) {
  return command_result_json(mossling::configure_managed_provider(ctx.text("authToken")));
}

Result<ordered_json> set_managed_provider_key(CommandContext& ctx) {
  return command_result_json(mossling::set_managed_provider_key(ctx.text("authToken")));
}

}  // namespace commands
}  // namespace mossling
