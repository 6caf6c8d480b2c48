#include "skills/skill_steps.hpp"

#include <atomic>

namespace mossling {

namespace {

std::atomic<SkillStepHook> step_hook{nullptr};

}  // namespace

std::string_view skill_step_name(SkillStep step) {
  switch (step) {
    case SkillStep::moved_aside:
      return "moved_aside";
    case SkillStep::copying:
      return "copying";
    case SkillStep::script_running:
      return "script_running";
    case SkillStep::dependencies_running:
      return "dependencies_running";
    case SkillStep::before_final_record:
      return "before_final_record";
  }
  return "";
}

void set_skill_step_hook(SkillStepHook hook) { step_hook.store(hook); }

void skill_step_reached(SkillStep step) {
  if (SkillStepHook hook = step_hook.load()) hook(step);
}

}  // namespace mossling
