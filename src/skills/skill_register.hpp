#pragma once
// Registration: a hub skill made available in the installed skills folder,
// or in one agent's workspace, without running its install.sh ("setup
// deferred"). An agent's copy is refreshed when the hub's version differs.
// Like an install, a registration is recorded before it changes anything and
// one that fails or is interrupted is rolled back: a refreshed copy's earlier
// version comes back, a new copy goes, and dependencies half installed into a
// copy that stays are taken out again.
#include <filesystem>
#include <string_view>

#include "app/command.hpp"
#include "core/result.hpp"
#include "skills/skill_scripts.hpp"

namespace mossling {

// Installs the dependencies of <skill_dir>/scripts unless it has no
// package.json or already has node_modules, as the script of the
// registration's operation (`record`). Error: "Failed to install
// dependencies for "{}". {}" with what the install printed.
Result<void> bootstrap_script_dependencies(std::string_view name, const std::filesystem::path& skill_dir,
                                           const ScriptRecord& record);

namespace commands {
// Arguments skillName, agentId (optional); answers a CommandResult whose
// output says what happened.
Result<ordered_json> register_custom_skill(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
