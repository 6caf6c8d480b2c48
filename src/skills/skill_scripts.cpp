#include "skills/skill_scripts.hpp"

#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/child_registry.hpp"
#include "core/line_relay.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_runs.hpp"
#include "skills/skill_steps.hpp"

namespace mossling {

namespace {

constexpr std::chrono::milliseconds kGroupPoll{20};

// A script's output as far as it is kept, shared with the thread that
// relays it (which may outlive the wait for it).
class KeptOutput {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (text_.size() + line.size() + 1 > kKeptScriptOutput) return;
    text_ += line;
    text_ += '\n';
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace

Result<ChildProcess> spawn_recorded_script(SpawnOptions options, const ScriptRecord& record) {
  // Refused before it is noted: a script noted as started has its clean-up
  // run by the next start, for a script that never ran.
  if (program_quitting()) return Err(std::string(kQuittingRefusal));
  const std::optional<SkillOp> before = find_skill_op(record.home, record.target);
  note_skill_script(record.home, record.target, std::nullopt);
  mark_skill_run(options, record.run);
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (child) {
    note_skill_script(record.home, record.target, child->pid());
  } else if (before) {
    // Nor one that could not start: the note goes back to what it was.
    restore_skill_script(record.home, *before);
  }
  return child;
}

void stop_script_group(ChildProcess& child, std::string_view caller, std::string_view what) {
  (void)child.kill_group(SIGTERM);
  end_group_after_term(child, caller, what);
}

void end_group_after_term(ChildProcess& child, std::string_view caller, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + timing().skill_cancel_grace;
  Result<std::optional<ExitStatus>> ended = child.wait_until(deadline);
  while (child.group_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kGroupPoll);
  if (!ended || !*ended || child.group_running()) {
    log_warn("skills", fmt::format("{}: {} process group still running, sending SIGKILL", caller, what));
    (void)child.kill_group(SIGKILL);
  }
}

Result<BoundedRun> run_bounded_script(const std::shared_ptr<AppHandle>& app, SpawnOptions options,
                                      const ScriptRecord& record, std::chrono::milliseconds limit,
                                      std::string_view caller, std::string_view what, Leftovers leftovers) {
  Result<ChildProcess> spawned = spawn_recorded_script(std::move(options), record);
  if (!spawned) return Err(spawned.error());
  auto child = std::make_shared<ChildProcess>(std::move(*spawned));
  log_info("skills", fmt::format("{}: {} spawned, pid={}", caller, what, child->pid()));
  skill_step_reached(SkillStep::bounded_script_running);
  auto relayed = std::make_shared<std::promise<void>>();
  std::future<void> output_ended = relayed->get_future();
  auto kept = std::make_shared<KeptOutput>();
  std::thread([app, child, relayed, kept] {
    relay_child_output(*child, [&](OutputPipe, std::string& line) {
      kept->add(line);
      if (app) emit_skill_output(*app, line + "\n");
    });
    relayed->set_value();
  }).detach();
  BoundedRun run;
  Result<std::optional<ExitStatus>> ended = child->wait_until(std::chrono::steady_clock::now() + limit);
  if (!ended || !*ended) {
    log_warn("skills", fmt::format("{}: {} still running after {} ms, stopping its process group", caller, what,
                                   limit.count()));
    stop_script_group(*child, caller, what);
    run.stopped = true;
  }
  if (output_ended.wait_for(timing().skill_cancel_grace) != std::future_status::ready) {
    if (leftovers == Leftovers::keep) {
      log_warn("skills", fmt::format("{}: {}'s output is still held open — not waiting for it", caller, what));
    } else {
      log_warn("skills", fmt::format("{}: {}'s output is still held open — ending what it left running", caller,
                                     what));
      run.leftovers_stopped = end_skill_run_group(child->pid(), record.run, caller);
      // Its last lines reach the log pane before the operation's end.
      (void)output_ended.wait_for(timing().skill_cancel_grace);
    }
  }
  Result<ExitStatus> status = child->wait();
  run.exit_code = status ? status->exit_code_or_one() : 1;
  if (status) run.signal = status->signal();
  run.output = kept->text();
  return run;
}

CommandResult run_recorded_dependency_install(const std::filesystem::path& scripts_dir, const ScriptRecord& record) {
  note_skill_script(record.home, record.target, std::nullopt);
  ShellSyncExtras extras;
  extras.own_process_group = true;
  // A package manager that never ends would hold the skill (and, unbounded,
  // every pass that waits for it) for good: its whole group stops at the bound.
  extras.limit = timing().background_line_limit;
  extras.env.emplace_back(std::string(kSkillRunVariable), record.run);
  extras.started = [&](pid_t group) {
    note_skill_script(record.home, record.target, group);
    skill_step_reached(SkillStep::dependencies_running);
  };
  return run_shell_sync(dependency_install_line(scripts_dir), extras);
}

}  // namespace mossling
