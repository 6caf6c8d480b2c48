#pragma once
// The steps of a skill operation at which the program can be stopped half
// way (a kill -9, a crash, a power cut). Each is named here so that a test
// can stop a run of the program exactly there and check what the next start
// makes of it; the program itself sets no hook, and reaching a step without
// one does nothing.
#include <string_view>

namespace mossling {

enum class SkillStep {
  // The earlier copy is aside, the new one not yet made.
  moved_aside,
  // A new copy is partly in place.
  copying,
  // The target's install.sh runs (its process group is recorded).
  script_running,
  // The copy's dependency install runs (its process group is recorded).
  dependencies_running,
  // The new copy is complete; its record is not yet final.
  before_final_record,
  // The hub's uninstall.sh is about to run (an uninstall's, a deprecated
  // skill's clean-up, a cancelled or interrupted first install's clean-up);
  // its operation is recorded.
  before_uninstall_script,
  // A script run with a bound runs (an uninstall's, a clean-up's or a
  // cancel's uninstall.sh; an earlier version's install.sh run again): its
  // process group is recorded.
  bounded_script_running,
  // A copy being removed is out of its place; its files are going.
  removing,
};

std::string_view skill_step_name(SkillStep step);

using SkillStepHook = void (*)(SkillStep step);
void set_skill_step_hook(SkillStepHook hook);

void skill_step_reached(SkillStep step);

}  // namespace mossling
