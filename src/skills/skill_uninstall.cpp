// How the hub's uninstall.sh runs, and uninstall_custom_skill.
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/command_result.hpp"
#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "setup/agents.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_recovery.hpp"
#include "skills/skill_removal.hpp"
#include "skills/skill_runs.hpp"
#include "skills/skill_scripts.hpp"

namespace mossling {

namespace fs = std::filesystem;

SpawnOptions uninstall_script_options(const fs::path& script, const fs::path& dir) {
  SpawnOptions options;
  options.argv = login_shell_argv(fmt::format("bash {}", single_quote(script.string())));
  options.cwd = dir.string();
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  return options;
}

namespace {

// The uninstall, from its checks to its end, holds the skill-operation slot.
struct UninstallRun {
  std::uint64_t id = 0;
  std::string home;
  std::optional<fs::path> script;
  fs::path dir;
};

void release_uninstall(SkillProcessHandle& handle, std::uint64_t id) {
  auto slot = handle.slot->lock();
  if (slot->has_value() && (*slot)->install_id == id) slot->reset();
}

// The script's exit code; one stopped at its bound, or that left something
// holding its output, is told in the log pane and counts as failed.
int told_exit_code(AppHandle& app, const BoundedRun& ran) {
  const auto seconds = [](std::chrono::milliseconds ms) {
    return fmt::format("{:g}", static_cast<double>(ms.count()) / 1000.0);
  };
  std::string told;
  if (ran.stopped)
    told = fmt::format("uninstall.sh ran longer than {} s and was stopped\n", seconds(timing().skill_uninstall_limit));
  else if (ran.leftovers_stopped)
    told = fmt::format("uninstall.sh left a process running that held its output past {} s; it was stopped\n",
                       seconds(timing().skill_cancel_grace));
  if (told.empty()) return ran.exit_code;
  log_warn("skills", fmt::format("uninstall_custom_skill: {}", trim_unicode_ws(told)));
  emit_skill_output(app, told);
  return ran.exit_code != 0 ? ran.exit_code : 1;
}

// The script, then the folder's removal: the exit code for skill-op-done,
// or the text for skill-op-error. `op` is the removal as recorded.
Result<int> uninstall_body(const std::shared_ptr<AppHandle>& app, const UninstallRun& run, const SkillOp& op) {
  log_info("skills",
           fmt::format("uninstall_custom_skill: uninstall.sh exists={}", run.script.has_value()));
  int code = 0;
  if (!run.script) {
    log_info("skills", "uninstall_custom_skill: no uninstall.sh, skipping script execution");
  } else {
    log_info("skills", "uninstall_custom_skill: spawning uninstall.sh");
    Result<BoundedRun> ran = run_removal_script(app, run.home, op, *run.script);
    if (!ran && leave_if_quitting(run.home, op)) return Err(left_for_next_start_text(op));
    if (!ran) {
      end_skill_op(run.home, op.target);
      log_error("skills", fmt::format("uninstall_custom_skill: failed to spawn uninstall.sh: {}",
                                      ran.error()));
      return Err(fmt::format("Failed to spawn uninstall.sh: {}", ran.error()));
    }
    if (ended_from_outside(*ran)) {
      // The program is quitting (or someone ended the script): what it had
      // still to undo is the next start's, which runs it again.
      leave_skill_op(run.home, op);
      const std::string told = fmt::format("uninstall.sh was ended by signal {} before it finished; the uninstall "
                                           "of \"{}\" finishes at the next start of Mossling",
                                           *ran->signal, op.skill);
      log_warn("skills", fmt::format("uninstall_custom_skill: {}", told));
      return Err(told);
    }
    code = told_exit_code(*app, *ran);
    log_info("skills",
             fmt::format("uninstall_custom_skill: uninstall.sh completed with exit_code={}", code));
  }
  log_info("skills", "uninstall_custom_skill: removing skill directory");
  // A stop while its files go leaves no half skill that is still listed and
  // that a new install would take for the user's.
  bool moved = false;
  if (Result<void> removed = remove_recorded_copy(run.home, op, moved); !removed) {
    log_error("skills", fmt::format("uninstall_custom_skill: failed to remove skill dir: {}", removed.error()));
    return Err(fmt::format("Failed to remove skill dir: {}", removed.error()));
  }
  log_info("skills", "uninstall_custom_skill: skill directory removed successfully");
  return code;
}

// The slot is free again before the uninstall's last event reaches the page,
// so the page's next operation is not refused. A body that throws (no thread
// for the script's output, no memory) frees it all the same and says so: no
// cancel frees an uninstall's slot, and one held for good would refuse every
// later install until a restart. Its record is then left to whatever comes
// next, which finishes it.
void run_uninstall_body(const std::shared_ptr<AppHandle>& app, const UninstallRun& run, const SkillOp& op) {
  const Result<int> ended = [&]() -> Result<int> {
    try {
      return uninstall_body(app, run, op);
    } catch (const std::exception& e) {
      leave_skill_op(run.home, op);
      return Err(fmt::format("the uninstall stopped unexpectedly: {}", e.what()));
    }
  }();
  release_uninstall(app->state<SkillProcessHandle>(), run.id);
  if (!ended) return emit_skill_error(*app, ended.error());
  log_info("skills",
           fmt::format("uninstall_custom_skill: emitting skill-op-done with exit_code={}", *ended));
  emit_skill_done(*app, *ended);
}

// The hub's uninstall.sh, to run in `dir`: only in a copy that is still the
// application's (a linked folder, the user's own skill of that name, a copy
// the user added files to are theirs, and a link goes without what it points
// to).
std::optional<fs::path> script_for(std::string_view home, const std::string& name, const fs::path& dir) {
  std::optional<fs::path> script = hub_uninstall_script(name);
  if (!script) return script;
  const std::vector<fs::path> versions = hub_versions_of(home, script->parent_path().parent_path(), name);
  const CopyClaim claim = check_skill_copy(home, dir, name, versions, "uninstall_custom_skill");
  // A copy changed here is still the one its install.sh set up.
  if (claim.origin || claim.changed) return script;
  log_warn("skills", fmt::format("uninstall_custom_skill: {} — {}; removing it as asked, without running "
                                 "the hub's uninstall.sh",
                                 dir.string(), claim.why_not));
  return std::nullopt;
}

// From the taken slot to the started body; on a refusal the caller frees the slot.
Result<void> start_uninstall(CommandContext& ctx, const std::string& name, const UninstallRun& run) {
  // An install, registration or update of the skill that was stopped half
  // way is picked up first, so what is removed is a whole copy.
  recover_skill_operations(run.home, ctx.app_ptr(), name);
  if (Result<void> free = check_target_free(run.home, name, run.dir); !free) return free;
  std::error_code ec;
  if (!fs::is_directory(run.dir, ec)) {
    log_error("skills", "uninstall_custom_skill: skill_dir does not exist");
    return Err(fmt::format("Skill \"{}\" is not installed at {}", name, run.dir.string()));
  }
  // The user asked for the folder to go, so it goes whoever's it is.
  UninstallRun started = run;
  started.script = script_for(run.home, name, run.dir);
  if (std::optional<std::string> notice = take_damaged_records_notice()) emit_skill_output(ctx.app(), *notice);
  // Recorded before its script runs: a quit or a kill meanwhile leaves the
  // uninstall for the next start to finish.
  Result<SkillOp> op = begin_skill_removal(run.home, name, run.dir, SkillOpKind::uninstall, started.script.has_value());
  if (!op) return Err(op.error());
  spawn_task([app = ctx.app_ptr(), started, op = *op] { run_uninstall_body(app, started, op); });
  return {};
}

}  // namespace

std::optional<fs::path> hub_uninstall_script(const std::string& name) {
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub) return std::nullopt;
  fs::path script = *hub / name / "uninstall.sh";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(script, ec))) return std::nullopt;
  return script;
}

namespace commands {

Result<ordered_json> uninstall_custom_skill(CommandContext& ctx) {
  const std::string& name = ctx.text("skillName");
  const std::optional<std::string> agent = ctx.optional_text("agentId");
  log_info("skills", fmt::format("uninstall_custom_skill called: skill_name={} agent_id={}", name,
                                 agent ? fmt::format("Some(\"{}\")", *agent) : "None"));
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  if (Result<void> valid = validate_skill_name(name); !valid) return Err(valid.error());
  log_info("skills", "uninstall_custom_skill: skill_name validated");
  fs::path dir = installed_skills_base(env->home) / name;
  if (agent) {
    Result<std::string> workspace = resolve_workspace_path_for_agent(env->home, *agent);
    if (!workspace) return Err(workspace.error());
    dir = fs::path(*workspace) / "skills" / name;
  }
  log_info("skills", fmt::format("uninstall_custom_skill: skill_dir={}", dir.string()));
  SkillProcessHandle& handle = ctx.state<SkillProcessHandle>();
  Result<std::uint64_t> id = reserve_skill_slot(handle, name, true);
  if (!id) {
    log_warn("skills", fmt::format("uninstall_custom_skill: {}", id.error()));
    return Err(id.error());
  }
  if (Result<void> started = start_uninstall(ctx, name, {*id, env->home, std::nullopt, dir}); !started) {
    release_uninstall(handle, *id);
    return Err(started.error());
  }
  return ordered_json(nullptr);
}

}  // namespace commands

}  // namespace mossling
