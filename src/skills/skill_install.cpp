// install_custom_skill: checks, copies to every target, then each target's
// install.sh in the background with its output streamed.
#include "skills/skill_install.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/line_relay.hpp"
#include "core/log.hpp"
#include "core/log_sample.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "setup/agents.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_metadata.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_recovery.hpp"
#include "skills/skill_scripts.hpp"
#include "skills/skill_steps.hpp"
#include "skills/target_rollback.hpp"

namespace mossling {

namespace fs = std::filesystem;

SpawnOptions install_script_options(const fs::path& target) {
  SpawnOptions options;
  options.argv =
      login_shell_argv(fmt::format("cd {} && bash install.sh", single_quote(target.string())));
  options.cwd = target.string();
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.new_session = true;  // a cancel signals the script and all it started
  return options;
}

namespace {

// The running install or uninstall, from its command's checks to its end.
std::atomic<std::uint64_t> next_install_id{1};

}  // namespace

Result<std::uint64_t> reserve_skill_slot(SkillProcessHandle& handle, const std::string& name, bool uninstall) {
  auto slot = handle.slot->lock();
  if (slot->has_value()) {
    const std::string& held = (*slot)->skill_name;
    if ((*slot)->uninstall)
      return Err(fmt::format("Cannot {} \"{}\" while the uninstall of \"{}\" is in progress; wait for it to finish",
                             uninstall ? "uninstall" : "install", name, held));
    if (uninstall)
      return Err(fmt::format("Cannot uninstall \"{}\" while the install of \"{}\" is in progress; wait for it to "
                             "finish or cancel it",
                             name, held));
    return Err(fmt::format("Another skill install is in progress (\"{}\"); wait for it to finish or cancel it", held));
  }
  const std::uint64_t id = next_install_id.fetch_add(1);
  *slot = SkillProcessHandle::Running{id, name, {}, nullptr, {}, uninstall};
  return id;
}

namespace {

constexpr std::size_t kLoggedLineChars = 100;

bool holds_install(SkillProcessHandle& handle, std::uint64_t id) {
  auto slot = handle.slot->lock();
  return slot->has_value() && (*slot)->install_id == id;
}

// Empties the slot if it still holds this install; false when a cancel took it.
bool release_install(SkillProcessHandle& handle, std::uint64_t id) {
  auto slot = handle.slot->lock();
  if (!slot->has_value() || (*slot)->install_id != id) return false;
  slot->reset();
  log_info("skills", "install_custom_skill: cleared process handle from state");
  return true;
}

void relay_install_output(AppHandle& app, ChildProcess& child) {
  std::size_t numbers[2] = {0, 0};  // each touched by its own pipe's thread only
  relay_child_output(
      child,
      [&](OutputPipe pipe, std::string& line) {
        const std::size_t number = ++numbers[pipe == OutputPipe::out ? 0 : 1];
        // A sample: a script may print without end (the total comes at its end).
        if (logs_sampled_item(number)) {
          std::string_view shown = take_chars(line, kLoggedLineChars);
          log_info("skills", fmt::format("install_custom_skill: {}[{}]: {}{}", pipe_name(pipe), number, shown,
                                         shown.size() < line.size() ? "..." : ""));
        }
        emit_skill_output(app, line + "\n");
      },
      [](OutputPipe pipe, std::size_t count) {
        log_info("skills", fmt::format("install_custom_skill: {} complete, total lines={}",
                                       pipe_name(pipe), count));
      });
}

enum class ScriptOutcome {
  finished,
  not_started,  // cancelled before this target's script started
  cancelled,    // cancelled while it ran: the cancel cleans this target
  failed,       // the start or the wait failed (skill-op-error emitted)
};

struct ScriptRun {
  ScriptOutcome outcome = ScriptOutcome::finished;
  int exit_code = 0;
  // Its script ended well, but the copy is no longer there.
  bool copy_gone = false;
};

// One target's script, start to exit. The spawn happens under the slot's
// lock, so a cancel either finds the child there or stops the install
// before its script starts. The body owns the child and waits for it
// without the lock; a cancel that took the record waits for it too (the
// child reaps once, whoever comes first).
ScriptRun run_target_script(const std::shared_ptr<AppHandle>& app, const InstallRun& run, const fs::path& target) {
  SkillProcessHandle& handle = app->state<SkillProcessHandle>();
  log_info("skills", fmt::format("install_custom_skill: shell_cmd=cd {} && bash install.sh",
                                 single_quote(target.string())));
  std::shared_ptr<ChildProcess> child;
  {
    auto slot = handle.slot->lock();
    if (!slot->has_value() || (*slot)->install_id != run.id) return {ScriptOutcome::not_started, 0};
    Result<ChildProcess> spawned = spawn_recorded_script(install_script_options(target), {run.home, target, run.mark});
    if (!spawned) {
      log_error("skills", fmt::format("install_custom_skill: failed to spawn install.sh: {}",
                                      spawned.error()));
      emit_skill_error(*app, fmt::format("Failed to spawn install.sh: {}", spawned.error()));
      return {ScriptOutcome::failed, 0};
    }
    child = std::make_shared<ChildProcess>(std::move(*spawned));
    (*slot)->child = child;
    (*slot)->target = target.string();
  }
  log_info("skills",
           fmt::format("install_custom_skill: install.sh spawned successfully, pid={}", child->pid()));
  skill_step_reached(SkillStep::script_running);
  log_info("skills", "install_custom_skill: starting stdout/stderr streaming");
  relay_install_output(*app, *child);
  log_info("skills", "install_custom_skill: streaming threads joined");
  log_info("skills", "install_custom_skill: waiting for process exit");
  Result<ExitStatus> status = child->wait();
  const int code = status ? status->exit_code_or_one() : 1;
  bool gone = false;
  {
    auto slot = handle.slot->lock();
    if (!slot->has_value() || (*slot)->install_id != run.id) {
      log_warn("skills", "install_custom_skill: process was cancelled");
      return {ScriptOutcome::cancelled, 0};
    }
    // Between scripts a cancel has nothing to stop; it puts back the
    // targets that finished.
    (*slot)->child.reset();
    (*slot)->target.clear();
    if (status && code == 0) {
      // A copy counts as installed only while it is there: the script, or
      // anything else meanwhile, may have taken it away.
      std::error_code ec;
      gone = !fs::is_directory(fs::symlink_status(target, ec));
      if (!gone) (*slot)->finished.push_back(target.string());
    }
  }
  if (!status) {
    log_error("skills", fmt::format("install_custom_skill: wait() failed: {}", status.error()));
    emit_skill_error(*app, fmt::format("Process error: {}", status.error()));
    return {ScriptOutcome::failed, 0};
  }
  log_info("skills", fmt::format("install_custom_skill: process exited with code={}", code));
  return {ScriptOutcome::finished, code, gone};
}

// A target whose script failed, or that did not run: the new copy goes and
// the earlier copy comes back, set up again when the new script had started
// (its lines, and a failure to set it up, reach the log pane).
void drop_target(const std::shared_ptr<AppHandle>& app, const InstallRun& run, const fs::path& target) {
  std::optional<SkillOp> op = find_skill_op(run.home, target);
  if (!op) return;
  Result<void> back = roll_back_target(run.home, *op, {app, "install_custom_skill", false});
  if (!back) emit_skill_output(*app, fmt::format("The install of \"{}\" failed; {}\n", run.name, back.error()));
}

// The targets whose install.sh finished, final together (read before their
// scaffolding goes: what set each up is kept).
// False when they could not be recorded: the page is told, and the next
// start puts the earlier copies back.
bool keep_finished(const std::shared_ptr<AppHandle>& app, const InstallRun& run, const std::vector<fs::path>& finished) {
  std::vector<KeptTarget> kept;
  for (const fs::path& target : finished)
    kept.push_back({target, CopySetUp{.known = true, .install_script = read_install_script(target)}, run.copied});
  Result<void> recorded = keep_targets(run.home, run.name, CopyOrigin::installed, kept);
  if (!recorded) emit_skill_output(*app, fmt::format("The install of \"{}\" failed: {}\n", run.name, recorded.error()));
  return static_cast<bool>(recorded);
}

}  // namespace

void run_install_body(const std::shared_ptr<AppHandle>& app, const InstallRun& run,
                      const std::vector<fs::path>& targets) {
  SkillProcessHandle& handle = app->state<SkillProcessHandle>();
  const std::size_t n = targets.size();
  log_info("skills",
           fmt::format("install_custom_skill: spawning install.sh execution for {} dest(s)", n));
  int failure = 0;
  bool cancelled = false;
  // Each stays a new copy beside its earlier one until every target has
  // finished; a cancel meanwhile puts it back (the slot lists it).
  std::vector<fs::path> finished;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path& target = targets[i];
    if (!cancelled && failure == 0 && !holds_install(handle, run.id)) cancelled = true;
    if (failure != 0 || cancelled) {
      log_warn("skills", fmt::format("install_custom_skill: skipping dest {} {}", target.string(),
                                     cancelled ? "after the cancel" : "due to prior failure"));
      drop_target(app, run, target);
      continue;
    }
    const std::string counter = n > 1 ? fmt::format(" [{}/{}]", i + 1, n) : "";
    emit_skill_output(*app, fmt::format("Running install.sh for \"{}\"{}...\n", run.name, counter));
    emit_skill_output(*app, fmt::format("Working directory: {}\n", target.string()));
    const ScriptRun ran = run_target_script(app, run, target);
    switch (ran.outcome) {
      case ScriptOutcome::failed:
        // The install ends here (skill-op-error was emitted): this target and
        // the ones that did not run get their earlier copies back; the ones
        // that finished stay, unless a cancel has taken them.
        for (std::size_t rest = i; rest < n; ++rest) drop_target(app, run, targets[rest]);
        if (release_install(handle, run.id)) (void)keep_finished(app, run, finished);
        return;
      case ScriptOutcome::not_started:
        cancelled = true;
        drop_target(app, run, target);
        break;
      case ScriptOutcome::cancelled:
        // The cancel cleans the target whose script it stopped.
        cancelled = true;
        break;
      case ScriptOutcome::finished:
        if (ran.exit_code != 0) {
          log_error("skills", fmt::format("install_custom_skill: install.sh failed, removing {}",
                                          target.string()));
          drop_target(app, run, target);
          failure = ran.exit_code;
        } else if (ran.copy_gone) {
          log_error("skills", fmt::format("install_custom_skill: {} is gone after its install.sh", target.string()));
          emit_skill_output(*app, fmt::format("The install of \"{}\" failed: {} is no longer there after its "
                                              "install.sh\n",
                                              run.name, target.string()));
          drop_target(app, run, target);
          failure = 1;
        } else {
          finished.push_back(target);
        }
        break;
    }
  }
  // A cancel answers for the install and puts back what had finished: no
  // done after it. Once the slot is released no cancel can come between.
  if (!release_install(handle, run.id) || cancelled) return;
  if (!keep_finished(app, run, finished)) failure = 1;
  log_info("skills",
           fmt::format("install_custom_skill: emitting skill-op-done with exit_code={}", failure));
  emit_skill_done(*app, failure);
}

namespace {

struct InstallRequest {
  std::string name;
  std::optional<std::vector<std::string>> agent_ids;
};

std::string agent_ids_debug(const std::optional<std::vector<std::string>>& ids) {
  return ids ? fmt::format("Some({})", quoted_name_list(*ids)) : "None";
}

Result<std::vector<fs::path>> install_targets(const EnvSnapshot& env, const InstallRequest& req) {
  std::vector<fs::path> targets;
  if (!req.agent_ids || req.agent_ids->empty()) {
    targets.push_back(installed_skills_base(env.home) / req.name);
    return targets;
  }
  for (const std::string& agent : *req.agent_ids) {
    Result<std::string> workspace = resolve_workspace_path_for_agent(env.home, agent);
    if (!workspace) return Err(workspace.error());
    const fs::path skills = fs::path(*workspace) / "skills";
    std::error_code ec;
    fs::create_directories(skills, ec);
    if (ec) {
      log_error("skills", fmt::format("install_custom_skill: failed to create skills dir {}: {}",
                                      skills.string(), ec.message()));
      return Err(fmt::format("Failed to create skills directory for agent \"{}\": {}", agent,
                             ec.message()));
    }
    targets.push_back(skills / req.name);
  }
  // Two agents may share one workspace: their target is one folder, installed once.
  return distinct_targets(targets);
}

// Copies the hub's folder into every (new, empty) target; what the first
// got (every target gets the same) goes to `copied`.
Result<void> copy_to_targets(const fs::path& source, const std::vector<fs::path>& targets,
                             std::vector<std::string>& copied) {
  const std::vector<std::string> excludes = read_skill_excludes(source);
  log_info("skills",
           fmt::format("install_custom_skill: starting copy to {} dest(s)", targets.size()));
  for (const fs::path& target : targets) {
    std::vector<std::string> got;
    if (Result<void> done = copy_dir_recursive(source, target, excludes, &got); !done) {
      log_error("skills", fmt::format("install_custom_skill: copy failed to {}: {}",
                                      target.string(), done.error()));
      return done;
    }
    if (&target == &targets.front()) copied = std::move(got);
    skill_step_reached(SkillStep::copying);
    log_info("skills", fmt::format("install_custom_skill: copy completed successfully to {}",
                                   target.string()));
  }
  return {};
}

// Every target rolled back before any script ran.
void drop_targets(const std::shared_ptr<AppHandle>& app, const InstallRun& run, const std::vector<fs::path>& targets) {
  for (const fs::path& target : targets) drop_target(app, run, target);
}

// From the reserved slot to the copies in place: what an interrupted earlier
// operation on the skill left is picked up first, then the targets are
// checked, recorded, made anew and filled. On a failure nothing is left.
Result<void> put_copies_in_place(CommandContext& ctx, InstallRun& run, const fs::path& hub,
                                 const std::vector<fs::path>& targets) {
  recover_skill_operations(run.home, ctx.app_ptr(), run.name);
  Result<void> ready = check_skill_records_writable(run.home);
  if (!ready) return Err(unrecorded_text(SkillOpKind::install, run.name, ready.error()));
  ready = check_install_targets(run.home, run.name, hub, targets);
  if (ready) ready = begin_fresh_targets(run.home, run.name, SkillOpKind::install, run.mark, targets);
  if (!ready) return ready;
  Result<void> copied = copy_to_targets(hub / run.name, targets, run.copied);
  // What the earlier copies gained (a cache, the skill's own state) goes
  // along into the new ones.
  std::vector<std::string> told;
  for (std::size_t i = 0; copied && i < targets.size(); ++i) {
    Result<std::vector<std::string>> carried =
        carry_gained_files(run.home, targets[i], run.name, "install_custom_skill");
    if (!carried) copied = Err(carried.error());
    else told.insert(told.end(), carried->begin(), carried->end());
  }
  if (!copied) {
    drop_targets(ctx.app_ptr(), run, targets);
    return copied;
  }
  if (std::optional<std::string> notice = take_damaged_records_notice()) emit_skill_output(ctx.app(), *notice);
  for (const std::string& line : told) emit_skill_output(ctx.app(), line);
  return {};
}

// Everything up to the start of the scripts; the install holds the slot from
// the moment its targets are known, so a second install is refused before
// it copies anything.
Result<ordered_json> start_install(CommandContext& ctx, const InstallRequest& req) {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  if (Result<void> valid = validate_skill_name(req.name); !valid) return Err(valid.error());
  log_info("skills", "install_custom_skill: skill_name validated");
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub) return Err(hub.error());
  const fs::path source = *hub / req.name;
  log_info("skills", fmt::format("install_custom_skill: source_dir={}", source.string()));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) {
    log_error("skills", "install_custom_skill: source_dir does not exist");
    return Err(fmt::format("Skill \"{}\" not found in skills/", req.name));
  }
  Result<std::vector<fs::path>> targets = install_targets(*env, req);
  if (!targets) return Err(targets.error());
  std::vector<std::string> shown;
  for (const fs::path& t : *targets) shown.push_back(t.string());
  log_info("skills", fmt::format("install_custom_skill: dest_dirs={}", quoted_name_list(shown)));

  SkillProcessHandle& handle = ctx.state<SkillProcessHandle>();
  Result<std::uint64_t> id = reserve_skill_slot(handle, req.name, false);
  if (!id) return Err(id.error());
  InstallRun run{*id, req.name, env->home, new_skill_run()};
  if (Result<void> placed = put_copies_in_place(ctx, run, *hub, *targets); !placed) {
    release_install(handle, *id);
    return Err(placed.error());
  }
  const bool has_script = fs::is_regular_file(fs::symlink_status(targets->front() / "install.sh", ec));
  log_info("skills", fmt::format("install_custom_skill: install.sh exists={}", has_script));
  if (has_script) {
    spawn_task([app = ctx.app_ptr(), run = std::move(run), targets = std::move(*targets)] {
      run_install_body(app, run, targets);
    });
    return ordered_json(nullptr);
  }
  if (!release_install(handle, *id)) {
    // Cancelled while copying: nothing ran, so the targets go back as those
    // of a cancelled install that never ran do.
    drop_targets(ctx.app_ptr(), run, *targets);
    return ordered_json(nullptr);
  }
  if (!keep_finished(ctx.app_ptr(), run, *targets)) {
    emit_skill_done(ctx.app(), 1);
    return ordered_json(nullptr);
  }
  log_info("skills", "install_custom_skill: no install.sh, completing without running script");
  emit_skill_output(ctx.app(),
                    fmt::format("Skill \"{}\" copied (no install.sh, nothing to run).\n", req.name));
  emit_skill_done(ctx.app(), 0);
  return ordered_json(nullptr);
}

}  // namespace

namespace commands {

Result<ordered_json> install_custom_skill(CommandContext& ctx) {
  InstallRequest req{ctx.text("skillName"), ctx.optional_text_list("agentIds")};
  log_info("skills", fmt::format("install_custom_skill called: skill_name={} agent_ids={}",
                                 req.name, agent_ids_debug(req.agent_ids)));
  return start_install(ctx, req);
}

}  // namespace commands

}  // namespace mossling
