#pragma once
// The managed provider: the vendor's account service relays model calls for
// a signed-in user. configure_managed_provider writes it into tidewell.json
// as models.providers.mossling-managed (authenticated with the user's sign-in
// token) and makes its model the agents' default model; set_managed_provider_key
// renews the token of that entry alone.
#include <string>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

inline constexpr std::string_view kManagedProviderKey = "mossling-managed";
inline constexpr std::string_view kDefaultManagedModelId = "us.anthropic.claude-sonnet-4-6";
inline constexpr std::string_view kManagedModelName = "Claude Sonnet 4.6 (Managed)";
inline constexpr int kManagedContextWindow = 1000000;

// The whole command; `command` is always "configure managed provider". The
// entry is replaced whole and agents.defaults.model.primary set (a model
// written as a text becomes the object form); models.mode is set to "merge"
// only where no mode is set. A top level, models, models.providers, the entry
// itself, agents or agents.defaults of another type is the user's: refused
// with the reason ("Cannot configure the managed provider in {}: models is a
// text, not an object", exit 1) and nothing written.
CommandResult configure_managed_provider(const std::string& auth_token);

// Sets only models.providers.mossling-managed.apiKey to the token (the
// provider's whole entry when it has none), leaving the agents' model as it
// is: a sign-in with another account renews the key of a managed set-up.
// Refused like configure_managed_provider for a top level, models,
// models.providers or the entry of another type. `command` is always "set
// managed provider key".
CommandResult set_managed_provider_key(const std::string& auth_token);

namespace commands {
Result<ordered_json> configure_managed_provider(CommandContext& ctx);
Result<ordered_json> set_managed_provider_key(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
