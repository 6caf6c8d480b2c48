#pragma once
// Rolling back the operation on one target (an install or a registration
// that failed, was cancelled or was interrupted), so that the skill works as
// it did or is cleanly gone:
// - with an earlier copy aside: the new copy goes and the earlier copy comes
//   back. The new copy's uninstall.sh never runs then (it would undo what the
//   earlier copy relies on outside its folder); when the new install.sh had
//   started, the install.sh that set the earlier copy up runs again in it,
//   with a time limit and its output streamed, to put back what the new one
//   changed;
// - without one: the new copy goes, after the hub's uninstall.sh cleaned it
//   when its install.sh had started and `clean_first_install` asks for it
//   (bounded as an uninstall's script; the stage "removing" is recorded once
//   it has ended, so that it does not run twice);
// - a registration that only added the dependencies of a copy that stays
//   takes them out again.
// Every step is recorded as it is done, so a rollback that is itself
// interrupted is picked up where it stopped. Once the program is quitting
// nothing more is done: the operation is left to the next start
// (leave_if_quitting).
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "skills/skill_operations.hpp"

namespace mossling {

class AppHandle;

struct RollBackHow {
  // Where the scripts' lines go (none: nowhere).
  std::shared_ptr<AppHandle> app;
  // The command whose log lines these are.
  std::string_view caller;
  // Whether a first install whose install.sh ran is cleaned by the hub's
  // uninstall.sh before its folder goes (a cancel, an interrupted install)
  // or only goes (a failed one).
  bool clean_first_install = false;
};

// Rolls back `op` (as recorded) on its target. Error, a phrase to follow the
// operation's own words ("Cancelled install of "x"; ..."): "the earlier
// version is back, but its install.sh failed (exit code 3) when it ran again;
// install "x" again to set it up" (or ran longer than its limit, or could not
// run), "its uninstall.sh ran longer than 120 s and was stopped" (the folder
// is gone all the same), or why the folders could not be put back ("... could not be removed:
// ...", "the earlier copy could not be moved back to ...": the record then
// stays for the next try), or left_for_next_start_text.
Result<void> roll_back_target(std::string_view home, const SkillOp& op, const RollBackHow& how);

}  // namespace mossling
