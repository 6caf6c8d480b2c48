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

// The object member `key`, inserted when absent and replaced by an empty
// object when it holds another type.
json& object_at(json& parent, std::string_view key) {
  json& member = parent[std::string(key)];
  if (!member.is_object()) member = json::object();
  return member;
}

std::string managed_model_id(const EnvSnapshot& snap) {
  return snap.managed_model_id.value_or(std::string(kDefaultManagedModelId));
}

// The provider's whole entry.
void write_managed_entry(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  json& models = object_at(root, "models");
  models["mode"] = "merge";
  object_at(models, "providers")[std::string(kManagedProviderKey)] = json{
      {"api", "anthropic-messages"},
      {"apiKey", auth_token},
      {"baseUrl", auth_server_base_url() + "/api/llm"},
      {"models", json::array({json{{"contextWindow", kManagedContextWindow},
                                   {"id", managed_model_id(snap)},
                                   {"name", kManagedModelName}}})},
  };
}

void write_managed_provider(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  write_managed_entry(root, auth_token, snap);
  json& model = object_at(object_at(object_at(root, "agents"), "defaults"), "model");
  model["primary"] = fmt::format("{}/{}", kManagedProviderKey, managed_model_id(snap));
}

// The key alone; a missing entry is written whole. The agents' model is
// never touched.
void write_managed_key(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  json* entry = find_json_path(root, {"models", "providers", kManagedProviderKey});
  if (entry != nullptr && entry->is_object()) {
    (*entry)["apiKey"] = auth_token;
  } else {
    write_managed_entry(root, auth_token, snap);
  }
}

// One edit of tidewell.json with the user's token, answered as `command`:
// `what` names the edit in a refusal, `done` in the answer.
CommandResult write_with_token(std::string command, const std::string& auth_token,
                               std::string_view what, std::string_view done,
                               const std::function<void(json&, const EnvSnapshot&)>& change) {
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
    // Whatever the file holds instead of settings is the user's: never replaced.
    if (std::optional<std::string> blocker = json_object_path_blocker(root, {}))
      return Err(fmt::format("Cannot {} in {}: {}, not an object", what,
                             tidewell_config_path(snap->home).string(), *blocker));
    change(root, *snap);
    return true;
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
                          "Managed provider configured", [&](json& root, const EnvSnapshot& snap) {
                            write_managed_provider(root, auth_token, snap);
                          });
}

CommandResult set_managed_provider_key(const std::string& auth_token) {
  return write_with_token("set managed provider key", auth_token, "set the managed provider key",
                          "Managed provider key set", [&](json& root, const EnvSnapshot& snap) {
                            write_managed_key(root, auth_token, snap);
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
