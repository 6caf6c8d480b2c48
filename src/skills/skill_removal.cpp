/*
 * Takes a skill's copy off the disk as a recorded operation that can be picked up again after an
 * interruption. The record made by begin_skill_removal carries the target, run and stage that the
 * later steps work from: first the hub's uninstall.sh, when there is one to run, then the folder.
 * The stage decides where a resumed removal starts, so it moves to "removing" only once the script
 * is done with. finish_interrupted_removal walks the same path again through the same helpers.
 */
#include "skills/skill_removal.hpp"

#include <system_error>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_runs.hpp"
#include "skills/skill_steps.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecoveryCaller = "recover_skill_operations";

// The clean-up runs the script as it always has: `bash <script> <folder>`,
// from the program's own working folder.
SpawnOptions cleanup_script_options(const fs::path& script, const fs::path& dir) {
  SpawnOptions options;
  // Quoted, because the login shell parses the line: a folder "/a b" has to reach the script as
  // one argument, not as two.
  options.argv = login_shell_argv(fmt::format("bash {} {}", single_quote(script.string()), single_quote(dir.string())));
  // A script that reads its input gets end of file at once instead of waiting for an answer.
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  return options;
}

}  // namespace

Result<SkillOp> begin_skill_removal(std::string_view home, std::string_view skill, const fs::path& dir,
                                    SkillOpKind kind, bool script) {
  SkillOp op = new_skill_op(dir, skill, kind, new_skill_run());
  op.stage = script ? SkillOpStage::script_running : SkillOpStage::removing;
  if (Result<void> begun = begin_skill_ops(home, std::span(&op, 1)); !begun) return Err(begun.error());
  if (script) skill_step_reached(SkillStep::before_uninstall_script);
  return op;
}

Result<BoundedRun> run_removal_script(const std::shared_ptr<AppHandle>& app, std::string_view home,
                                      const SkillOp& op, const fs::path& script) {
  // Only an uninstall's script works inside the folder; a clean-up's gets the folder as an
  // argument. finish_interrupted_removal relies on this difference.
  SpawnOptions options = op.kind == SkillOpKind::cleanup ? cleanup_script_options(script, op.target)
                                                         : uninstall_script_options(script, op.target);
  return run_bounded_script(app, std::move(options), {std::string(home), op.target, op.run},
                            timing().skill_uninstall_limit, skill_op_caller(op.kind), "uninstall.sh",
                            Leftovers::end);
}

// A run past its time limit may show a signal too, but has `stopped` set: signal 15 with `stopped`
// gives false, and the removal goes on; signal 15 without it gives true, and the script is owed
// another run.
bool ended_from_outside(const BoundedRun& run) { return run.signal.has_value() && !run.stopped; }

Result<void> remove_recorded_copy(std::string_view home, const SkillOp& op, bool& moved) {
  // Written before the files go: a removal interrupted from here on resumes without running the
  // script again on a half-removed copy.
  set_skill_op_stage(home, op.target, SkillOpStage::removing);
  Result<void> removed = remove_skill_copy(home, op.target, moved);
  // One that failed is left to whatever comes next on that skill, which
  // tries the removal again.
  if (removed) {
    end_skill_op(home, op.target);
  } else {
    leave_skill_op(home, op);
  }
  return removed;
}

void finish_interrupted_removal(std::string_view home, const SkillOp& op, const std::shared_ptr<AppHandle>& app) {
  if (op.stage == SkillOpStage::script_running) {
    std::error_code ec;
    const std::optional<fs::path> script = hub_uninstall_script(op.skill);
    // Looked up afresh, since the hub may have changed since the interruption.
    if (!script) {
      log_info("skills", fmt::format("{}: the hub has no uninstall.sh of {} now — only removing it", kRecoveryCaller,
                                     op.skill));
    } else if (op.kind == SkillOpKind::uninstall && !fs::is_directory(fs::symlink_status(op.target, ec))) {
      log_info("skills", fmt::format("{}: {} is gone — uninstall.sh has nowhere to run", kRecoveryCaller,
                                     op.target.string()));
    } else {
      log_info("skills", fmt::format("{}: running uninstall.sh of {} again", kRecoveryCaller, op.skill));
      Result<BoundedRun> ran = run_removal_script(app, home, op, *script);
      // The stage is still "script running" here, so the next attempt begins with the script
      // again.
      if (!ran && leave_if_quitting(home, op)) return;
      if (!ran) {
        log_error("skills", fmt::format("{}: failed to spawn uninstall.sh: {}", kRecoveryCaller, ran.error()));
      } else if (ended_from_outside(*ran)) {
        // Quitting again: the next start runs it once more.
        log_warn("skills", fmt::format("{}: uninstall.sh of {} was stopped before it ended", kRecoveryCaller,
                                       op.skill));
        return leave_skill_op(home, op);
      } else {
        // The exit code is only logged: a script that ends with 1, or is stopped at its limit,
        // does not keep the copy from going.
        log_info("skills", fmt::format("{}: uninstall.sh of {} ended with exit_code={}{}", kRecoveryCaller, op.skill,
                                       ran->exit_code, ran->stopped ? " (stopped at its time limit)" : ""));
      }
    }
  }
  bool moved = false;
  std::error_code ec;
  // Looked at without following links, so a link counts as present even when what it points to is
  // gone.
  Result<void> removed = fs::exists(fs::symlink_status(op.target, ec)) ? remove_recorded_copy(home, op, moved)
                                                                        : Result<void>();
  if (!removed) {
    log_error("skills", fmt::format("{}: failed to remove {}: {}", kRecoveryCaller, op.target.string(),
                                    removed.error()));
    // The copy's record stays, because the folder may still be there; remove_recorded_copy has
    // already left the operation for a later attempt.
    return;
  }
  // What a removal stopped while the files went left beside the folder.
  clear_stopped_removals(op.target);
  forget_skill_copy(home, op.target);
  // Needed for a target that was already gone: remove_recorded_copy, which ends the operation
  // otherwise, was skipped then.
  end_skill_op(home, op.target);
  log_info("skills", fmt::format("{}: the {} of {} at {} is finished", kRecoveryCaller, skill_op_kind_text(op.kind),
                                 op.skill, op.target.string()));
}

}  // namespace mossling
