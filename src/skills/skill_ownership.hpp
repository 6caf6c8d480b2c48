#pragma once
// Whose a skill copy is. Work that runs unattended (the hourly version update,
// the main agent's registration) replaces a copy only when it is the
// application's: recorded in skill_installs.hpp, or holding exactly the files
// of a hub version (a copy from before the records were kept, which is then
// recorded). Anything else (the user's own skill of the same name, a folder
// the user linked in) is left alone.
//
// Which skills may run scripts unattended (their dependency install) is the
// application's own list too: the default skills set-up puts in place and the
// copies it recorded installing. A hub's metadata.json has no say in it.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "skills/skill_installs.hpp"

namespace mossling {

// The skills set-up registers or installs, for every agent or the main one.
bool is_default_skill(std::string_view name);

// Whether `copy` holds exactly the files a copy of `hub_skill` holds: the
// same regular files (by path below the folder) with the same bytes, leaving
// out on both sides the entries a copy leaves out (scaffolding and the hub
// skill's exclude list, at any depth) and the copy's scripts/node_modules.
// A link or other special file in the copy, or more than a copy's worth of
// data, is a mismatch.
bool copy_matches_hub(const std::filesystem::path& copy, const std::filesystem::path& hub_skill);

// The origin of `copy` (a folder, not a link) when it is the application's:
// its record, else `adopted` (and recorded) when it matches one of
// `hub_versions` (the hub's folders of that skill, previous and current).
// Nothing for a copy that is the user's; `caller` names the command in the
// log line that says so.
std::optional<CopyOrigin> claim_skill_copy(std::string_view home, const std::filesystem::path& copy,
                                           std::string_view name,
                                           std::span<const std::filesystem::path> hub_versions,
                                           std::string_view caller);

// Whether a copy of `name` with that origin may run its scripts unattended.
bool may_run_scripts_unattended(std::string_view name, CopyOrigin origin);

}  // namespace mossling
