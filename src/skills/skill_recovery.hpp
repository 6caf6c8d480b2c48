#pragma once
// What an install, registration or update that was stopped half-way (the
// program killed or crashed while it ran) left, picked up by whatever comes
// next: the next start of the program, and every install, registration,
// update or uninstall of that skill before it looks at the skill's folders.
// For every recorded operation whose owner is no longer running
// (skill_operations.hpp):
// - what is left running of its scripts is ended (skill_runs.hpp);
// - an install or a registration is rolled back (target_rollback.hpp): the
//   earlier copy comes back and is set up again, or the half copy goes, after
//   the hub's uninstall.sh when its install.sh had started;
// - an update is finished: run again at once;
// - a removal (an uninstall, a deprecated skill's clean-up) is finished
//   (skill_removal.hpp).
// A ".<name>.previous" that an earlier build of this program left beside a
// recorded copy while it reinstalled it is moved back when it holds what that
// record says and the folder in its place holds nothing but a hub version's
// files (that build's half copy, which goes); otherwise both stay, and the
// log says why. Any other ".previous" is the user's and stays as it is.
// An update's dependency install runs once the other interrupted operations
// are picked up, outside the one-pass-at-a-time lock: the update's record,
// taken over by this program, keeps only that skill busy meanwhile.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mossling {

class AppHandle;

// Picks up the interrupted operations of `skill`, or of every skill. The
// lines of the scripts it runs reach `app` when given. Each operation is
// picked up by one caller, which holds it meanwhile: another caller does not
// wait for it, and an operation on its target is told that it is being
// changed.
void recover_skill_operations(std::string_view home, const std::shared_ptr<AppHandle>& app,
                              std::optional<std::string_view> skill);

// The start-up thread: recover_skill_operations for every skill (nothing
// without a home folder).
void recover_skills_at_startup(std::optional<std::string> home);

}  // namespace mossling
