#pragma once
// The settings the application relies on in tidewell.json: a check of which
// are present, a repair that adds the missing ones and touches nothing else,
// and the set-up wizard's merge of the hooks, browser, skills and plugins
// defaults into what is there.
//
// The application's own paths are set whatever they hold: browser.defaultProfile,
// browser.profiles.tidewell (and no browser.profiles.chrome),
// gateway.http.endpoints.responses.enabled and its hook entries
// hooks.internal.entries.{boot-md,command-logger,session-memory} (an entry, or
// hooks.internal, switched off with `enabled: false` stays off). Every other
// path is the user's where it holds a value (null holds none): kept, and when
// of another type, named after "Kept: " (skills, skills.allowBundled, plugins,
// plugins.allow) or, for a setting the application cannot work without, after
// "Cannot fix: " with exit 1.
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

// Thirteen flags, in this order: has_provider, has_gateway, has_gateway_mode,
// has_gateway_token, has_insecure_auth, has_responses_enabled, has_hooks,
// has_commands, has_messages, has_meta, has_memory, has_session_reset_mode,
// has_agents_list. All false when the root is not an object. has_provider
// counts a model written as a text (agents.defaults.model: "p/m") too.
ordered_json config_completeness(const json& root);

// The whole check for home's tidewell.json; all false when it cannot be read
// or parsed.
ordered_json check_config_completeness(std::string_view home);

// "Fixed: {}" with the repaired key paths, or "No config remediation needed"
// (the file untouched), then "Kept: {}" with the user's values of another type
// left in place. A repair that is needed but blocked by a value of another type
// on its path or in its place ("gateway is a text", "agents.list is a text") is
// named after "Cannot fix: " with that reason and answers exit 1, the other
// repairs written all the same; a top level that is no object is refused with
// exit 1 and nothing written. skills.allowBundled is set only when it is not.
// `command` "remediate config".
CommandResult remediate_missing_config(std::string_view home);

// Merges the application's hook entries, browser profile, bundled skills and
// plugins into what is there: the user's own entries and list items stay.
// "Hooks config written to {}", then "Kept: {}" and "Cannot fix: {}" (exit 1)
// as remediate_missing_config words them; a top level that is no object is
// refused with exit 1 and nothing written. `command` "merge hooks config".
CommandResult merge_tidewell_hooks_config(std::string_view home);

namespace commands {
Result<ordered_json> check_config_completeness(CommandContext& ctx);
Result<ordered_json> remediate_missing_config(CommandContext& ctx);
Result<ordered_json> merge_tidewell_hooks_config(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
