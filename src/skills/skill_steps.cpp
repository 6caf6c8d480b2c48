/*
 * Holds one process-wide hook, which skill_step_reached calls on the thread that reaches a step.
 */
#include "skills/skill_steps.hpp"

#include <atomic>

namespace mossling {

namespace {

std::atomic<SkillStepHook> step_hook{nullptr};

}  // namespace

std::string_view skill_step_name(SkillStep step) {
  // Same order as SkillStep, whose values index it: copying is 1, so names[1].
  constexpr std::string_view names[] = {"moved_aside", "copying", "script_running", "dependencies_running",
                                        "before_final_record", "before_uninstall_script", "bounded_script_running",
                                        "removing"};
  return names[static_cast<int>(step)];
}

void set_skill_step_hook(SkillStepHook hook) { step_hook.store(hook); }

void skill_step_reached(SkillStep step) {
  // One load, so the pointer tested is the one called even if another thread resets it.
  if (SkillStepHook hook = step_hook.load()) hook(step);
}

}  // namespace mossling
