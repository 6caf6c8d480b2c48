#pragma once
// Taking a skill copy away (uninstall_custom_skill, the clean-up of
// deprecated skills) is an operation like an install (skill_operations.hpp):
// recorded before the hub's uninstall.sh runs in it, in the stage "script
// running" until that script has ended, then "removing" while the copy goes.
// One that was stopped half-way (the program killed, or quit while the
// script ran) is finished by whatever comes next (skill_recovery.hpp): what
// is left running of its script is ended, the script runs again from its
// start when it had not ended, bounded as an uninstall's, and then the copy,
// what its removal left beside it (".<name>.removing-<run>") and the copy's
// record go. It is never rolled back: the script may already have taken
// apart what the skill's install.sh set up, and a copy listed as installed
// then would not work.
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_scripts.hpp"

namespace mossling {

class AppHandle;

// Records the removal (`kind`: uninstall or clean-up) of the copy of `skill`
// at `dir` before anything runs: "script running" when the hub's
// uninstall.sh is to run first, else "removing". Refusals: those of
// begin_skill_ops.
Result<SkillOp> begin_skill_removal(std::string_view home, std::string_view skill, const std::filesystem::path& dir,
                                    SkillOpKind kind, bool script);

// The hub's uninstall.sh of a removal, as its kind runs one: an uninstall's
// through the login shell in the copy's folder, the clean-up's through the
// login shell with that folder as its argument. Its group is recorded in the
// operation and stopped past Timing::skill_uninstall_limit; what it leaves
// holding its output is ended. Its lines reach `app` when given. Error: it
// could not be started.
Result<BoundedRun> run_removal_script(const std::shared_ptr<AppHandle>& app, std::string_view home,
                                      const SkillOp& op, const std::filesystem::path& script);

// Whether the script was ended by a signal this program did not send: a quit
// ends every group the program started, and what the script had still to
// undo is then the next start's to finish (leave_skill_op).
bool ended_from_outside(const BoundedRun& run);

// The copy goes: "removing" recorded, the copy out of its place and its
// files removed (remove_skill_copy), and the operation ended; after a
// failure the operation is left for the next start or the next operation on
// that skill. Error: the system's text; `moved` as remove_skill_copy tells it.
Result<void> remove_recorded_copy(std::string_view home, const SkillOp& op, bool& moved);

// Finishes a removal whose owner no longer runs (what its script left
// running already ended): its uninstall.sh runs again when it had not ended
// (the hub's, when the hub still has one), then the copy goes as above.
void finish_interrupted_removal(std::string_view home, const SkillOp& op, const std::shared_ptr<AppHandle>& app);

}  // namespace mossling
