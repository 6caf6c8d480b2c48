// cancel_skill_install: stops the running install script with everything it
// started, then cleans the target it ran in.
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/command_result.hpp"
#include "app/managed_state.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/line_relay.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "skills/skill_install.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_ops.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kGroupPoll{20};

std::string wait_outcome(const Result<ExitStatus>& status) {
  if (!status) return fmt::format("Err({})", status.error());
  if (std::optional<int> code = status->code()) return fmt::format("Ok(exit status: {})", *code);
  return fmt::format("Ok(signal: {})", status->signal().value_or(0));
}

// After SIGTERM to the child's group: the grace time for the group to end
// (the script and what it started), then SIGKILL for whatever is left.
void end_group_after_term(ChildProcess& child, std::string_view what) {
  const auto deadline = std::chrono::steady_clock::now() + timing().skill_cancel_grace;
  Result<std::optional<ExitStatus>> ended = child.wait_until(deadline);
  while (child.group_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kGroupPoll);
  if (!ended || !*ended || child.group_running()) {
    log_warn("skills", fmt::format("cancel_skill_install: {} process group still running, sending SIGKILL", what));
    (void)child.kill_group(SIGKILL);
  }
}

// SIGTERM to the script's whole group, then end_group_after_term. The
// script is reaped here or by its install body, whichever waits first.
void stop_script_group(ChildProcess& child) {
  log_info("skills",
           fmt::format("cancel_skill_install: killing process group, pid={}", child.pid()));
  const Result<void> sent = child.kill_group(SIGTERM);
  log_info("skills", fmt::format("cancel_skill_install: kill() returned {}", sent ? 0 : -1));
  end_group_after_term(child, "install.sh");
  log_info("skills",
           fmt::format("cancel_skill_install: wait() result={}", wait_outcome(child.wait())));
}

// The hub's uninstall.sh for the clean-up, in a process group of its own so
// that one that hangs can be stopped with all it started: it has the grace
// time to finish, then SIGTERM to its group and the grace time, then SIGKILL. Its
// output reaches the interface as it comes; the cancel waits for the end of
// that output only the grace time (something the script left outside its
// group may hold it open).
Result<int> run_cleanup_script(const std::shared_ptr<AppHandle>& app, const fs::path& script,
                               const fs::path& dir) {
  SpawnOptions options = uninstall_script_options(script, dir);
  options.own_process_group = true;
  Result<ChildProcess> spawned = ChildProcess::spawn(options);
  if (!spawned) return Err(spawned.error());
  auto child = std::make_shared<ChildProcess>(std::move(*spawned));
  log_info("skills", fmt::format("cancel_skill_install: uninstall.sh spawned, pid={}", child->pid()));
  auto relayed = std::make_shared<std::promise<void>>();
  std::future<void> output_ended = relayed->get_future();
  std::thread([app, child, relayed] {
    relay_child_output(*child, [&](OutputPipe, std::string& line) { emit_skill_output(*app, line + "\n"); });
    relayed->set_value();
  }).detach();
  Result<std::optional<ExitStatus>> ended =
      child->wait_until(std::chrono::steady_clock::now() + timing().skill_cancel_grace);
  if (!ended || !*ended) {
    log_warn("skills", fmt::format("cancel_skill_install: uninstall.sh still running after {} ms, stopping "
                                   "its process group",
                                   timing().skill_cancel_grace.count()));
    (void)child->kill_group(SIGTERM);
    end_group_after_term(*child, "uninstall.sh");
  }
  if (output_ended.wait_for(timing().skill_cancel_grace) != std::future_status::ready)
    log_warn("skills", "cancel_skill_install: uninstall.sh's output is still held open — not waiting for it");
  Result<ExitStatus> status = child->wait();
  return status ? status->exit_code_or_one() : 1;
}

// The hub's uninstall.sh in the stopped script's folder, then the folder.
void clean_target(const std::shared_ptr<AppHandle>& app, const std::string& name, const fs::path& dir) {
  log_info("skills", fmt::format("cancel_skill_install: skill_dir={}", dir.string()));
  const std::optional<fs::path> script = hub_uninstall_script(name);
  log_info("skills", fmt::format("cancel_skill_install: uninstall.sh exists={}", script.has_value()));
  if (script) {
    log_info("skills", "cancel_skill_install: running uninstall.sh for cleanup");
    Result<int> ran = run_cleanup_script(app, *script, dir);
    if (!ran) {
      log_error("skills", "cancel_skill_install: failed to spawn uninstall.sh");
    } else {
      log_info("skills", fmt::format(
                             "cancel_skill_install: uninstall.sh cleanup completed with exit_code={}",
                             *ran));
    }
  }
  // The folder the script ran in is the install's own new copy; it goes, and
  // the copy it replaced (if any) comes back.
  std::error_code ec;
  const bool there = fs::is_directory(fs::symlink_status(dir, ec));
  log_info("skills", there ? "cancel_skill_install: removing partially-installed directory"
                           : "cancel_skill_install: skill_dir does not exist, nothing to remove");
  Result<EnvSnapshot> env = read_env_snapshot();
  if (restore_install_target(env ? env->home : std::string(), dir, "cancel_skill_install") && there)
    log_info("skills", "cancel_skill_install: directory removed successfully");
}

}  // namespace

namespace commands {

Result<ordered_json> cancel_skill_install(CommandContext& ctx) {
  log_info("skills", "cancel_skill_install called");
  if (Result<EnvSnapshot> env = read_env_snapshot(); !env) return Err(env.error());
  std::optional<SkillProcessHandle::Running> taken;
  taken.swap(*ctx.state<SkillProcessHandle>().slot->lock());
  if (!taken) {
    log_warn("skills", "cancel_skill_install: no install in progress");
    return command_result_json({"cancel_skill_install", "No install in progress", 1});
  }
  log_info("skills", fmt::format("cancel_skill_install: found running install for skill_name={}",
                                 taken->skill_name));
  if (taken->child) {
    stop_script_group(*taken->child);
    clean_target(ctx.app_ptr(), taken->skill_name, taken->target);
  } else {
    // Copying, or between two scripts: the install body stops before the
    // next script and removes the targets that did not run.
    log_info("skills", "cancel_skill_install: no script running, nothing to stop");
  }
  log_info("skills", "cancel_skill_install: completed successfully");
  return command_result_json(
      {"cancel_skill_install", fmt::format("Cancelled install of \"{}\"", taken->skill_name), 0});
}

}  // namespace commands

}  // namespace mossling
