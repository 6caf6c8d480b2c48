#pragma once
// A skill's readiness check and permission checks: the shell command its
// metadata names, run inside the skill's installed folder with a time limit
// (readiness 5 s, permission 30 s). Exit code 0 means ready or granted.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// "cd '<skills_dir>/<name>' && <command>" when that folder exists (links
// followed), else the command alone. The folder is one quoted shell word;
// the command is run as given, since running it is the point.
std::string build_skill_check_command(const std::filesystem::path& skills_dir,
                                      std::string_view name, std::string_view command);

namespace commands {
// Arguments skillName, checkCommand; answer the CommandResult. Rejected only
// for a missing HOME and an invalid skill name.
Result<ordered_json> check_skill_readiness(CommandContext& ctx);
Result<ordered_json> check_skill_permission(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
