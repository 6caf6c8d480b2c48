#include "setup/managed_provider.hpp"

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

void write_managed_provider(json& root, const std::string& auth_token, const EnvSnapshot& snap) {
  const std::string model_id = snap.managed_model_id.value_or(std::string(kDefaultManagedModelId));
  json& models = object_at(root, "models");
  models["mode"] = "merge";
  object_at(models, "providers")[std::string(kManagedProviderKey)] = json{
      {"api", "anthropic-messages"},
      {"apiKey", auth_token},
      {"baseUrl", auth_server_base_url() + "/api/llm"},
      {"models", json::array({json{{"contextWindow", kManagedContextWindow},
                                   {"id", model_id},
                                   {"name", kManagedModelName}}})},
  };
  json& model = object_at(object_at(object_at(root, "agents"), "defaults"), "model");
  model["primary"] = fmt::format("{}/{}", kManagedProviderKey, model_id);
}

}  // namespace

CommandResult configure_managed_provider(const std::string& auth_token) {
  CommandResult r{"configure managed provider", "", 1};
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
      return Err(fmt::format("Cannot configure the managed provider in {}: {}, not an object",
                             tidewell_config_path(snap->home).string(), *blocker));
    write_managed_provider(root, auth_token, *snap);
    return true;
  });
  if (!written) {
    r.output = written.error();
    return r;
  }
  r.output =
      fmt::format("Managed provider configured at {}", tidewell_config_path(snap->home).string());
  r.exit_code = 0;
  return r;
}

namespace commands {

Result<ordered_json> configure_managed_provider(CommandContext& ctx) {
  return command_result_json(mossling::configure_managed_provider(ctx.text("authToken")));
}

}  // namespace commands
}  // namespace mossling
