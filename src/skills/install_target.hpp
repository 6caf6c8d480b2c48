#pragma once
// The folders an install puts a skill into, and how an install never loses
// what was in them:
// - a target that exists and is not the application's (skill_ownership.hpp:
//   the user's own skill of that name, a link, a copy the user added files
//   to) refuses the whole install before anything is copied;
// - a target that is the application's is moved aside to a sibling
//   ".<name>.previous", and the install runs in a new, empty target;
// - once the target's install has finished the earlier copy goes; when the
//   install fails or is cancelled the new target goes and the earlier copy
//   is moved back.
// A ".<name>.previous" found on the way is what an interrupted install left:
// with no target beside it, it is moved back first.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mossling {

// <skills folder>/.<name>.previous for the target <skills folder>/<name>.
std::filesystem::path previous_copy_path(const std::filesystem::path& target);

// Checks every target before anything is copied. Error: "Skill "{}" already
// exists at {} and was not installed by Mossling; rename or remove it first"
// for the first target that is not the application's (with a WARN line
// saying why).
Result<void> check_install_targets(std::string_view home, const std::string& name, const std::filesystem::path& hub,
                                   const std::vector<std::filesystem::path>& targets);

// Moves each existing target aside and creates every target anew, empty
// (each distinct one once). On a failure what was moved is put back and the
// error answered: "Cannot move {} aside: {}" or "mkdir {}: {}".
Result<void> make_fresh_targets(std::string_view home, const std::vector<std::filesystem::path>& targets);

// A target whose install finished: scaffolding removed, the copy recorded as
// installed, the earlier copy dropped.
void keep_install_target(std::string_view home, const std::filesystem::path& target, const std::string& name);

// A target whose install failed or was cancelled: the new copy removed and
// the earlier copy moved back (with none, the target's record is dropped).
// False when the new copy could not be removed (logged as `caller`; the
// earlier copy then stays aside).
bool restore_install_target(std::string_view home, const std::filesystem::path& target, std::string_view caller);

// restore_install_target for each distinct one of `targets`, once.
void restore_install_targets(std::string_view home, const std::vector<std::filesystem::path>& targets,
                             std::string_view caller);

}  // namespace mossling
