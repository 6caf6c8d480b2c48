#pragma once
// The agent commands of the interface: the agent list, one agent's profile,
// saving one of its profile documents, and the identity chosen in the set-up
// wizard. The readers reject with their error text; the writers always
// answer a CommandResult (exit code 1 with the reason on failure).
#include "app/command.hpp"

namespace mossling::commands {

Result<ordered_json> list_agents(CommandContext& ctx);
Result<ordered_json> get_tidewell_profile(CommandContext& ctx);
Result<ordered_json> save_tidewell_profile_doc(CommandContext& ctx);
Result<ordered_json> write_identity_md(CommandContext& ctx);

}  // namespace mossling::commands
