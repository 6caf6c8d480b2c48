#pragma once
// The settings the application relies on in tidewell.json: a check of which
// are present, a repair that adds the missing ones and touches nothing else,
// and the set-up wizard's merge of the hooks, browser, skills and plugins
// defaults over whatever is there.
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

// Thirteen flags, in this order: has_provider, has_gateway, has_gateway_mode,
// has_gateway_token, has_insecure_auth, has_responses_enabled, has_hooks,
// has_commands, has_messages, has_meta, has_memory, has_session_reset_mode,
// has_agents_list. All false when the root is not an object.
ordered_json config_completeness(const json& root);

// The whole check for home's tidewell.json; all false when it cannot be read
// or parsed.
ordered_json check_config_completeness(std::string_view home);

// "Fixed: {}" with the repaired key paths, or "No config remediation needed"
// (the file untouched). A repair that is needed but blocked by a value of
// another type on its path ("gateway is a text") is named after "Cannot fix: "
// with that reason and answers exit 1, the other repairs written all the
// same; a top level that is no object is refused with exit 1 and nothing
// written. `command` "remediate config".
CommandResult remediate_missing_config(std::string_view home);

// "Hooks config written to {}"; a top level that is no object is refused
// with exit 1 and nothing written. `command` "merge hooks config".
CommandResult merge_tidewell_hooks_config(std::string_view home);

namespace commands {
Result<ordered_json> check_config_completeness(CommandContext& ctx);
Result<ordered_json> remediate_missing_config(CommandContext& ctx);
Result<ordered_json> merge_tidewell_hooks_config(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
