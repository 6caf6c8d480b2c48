// cancel_skill_install: stops the running install script with everything it
// started, then rolls back the targets whose install.sh finished and the one
// it ran in: each earlier copy comes back as it was, or the new copy is
// cleaned by the hub's uninstall.sh and goes.
#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_handle.hpp"
#include "app/command_result.hpp"
#include "app/managed_state.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_scripts.hpp"
#include "skills/target_rollback.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

std::string wait_outcome(const Result<ExitStatus>& status) {
  if (!status) return fmt::format("Err({})", status.error());
  if (std::optional<int> code = status->code()) return fmt::format("Ok(exit status: {})", *code);
  return fmt::format("Ok(signal: {})", status->signal().value_or(0));
}

// SIGTERM to the script's whole group, the grace time, then SIGKILL. The
// script is reaped here or by its install body, whichever waits first.
void stop_install_script(ChildProcess& child) {
  log_info("skills",
           fmt::format("cancel_skill_install: killing process group, pid={}", child.pid()));
  const Result<void> sent = child.kill_group(SIGTERM);
  log_info("skills", fmt::format("cancel_skill_install: kill() returned {}", sent ? 0 : -1));
  end_group_after_term(child, "cancel_skill_install", "install.sh");
  log_info("skills",
           fmt::format("cancel_skill_install: wait() result={}", wait_outcome(child.wait())));
}

// A target whose script was stopped or had finished, rolled back. Error:
// what went wrong with it, to follow "Cancelled install of ...".
Result<void> roll_back_stopped(const std::shared_ptr<AppHandle>& app, const fs::path& dir) {
  log_info("skills", fmt::format("cancel_skill_install: skill_dir={}", dir.string()));
  Result<EnvSnapshot> env = read_env_snapshot();
  const std::string home = env ? env->home : std::string();
  std::optional<SkillOp> op = find_skill_op(home, dir);
  if (!op) {
    log_warn("skills", "cancel_skill_install: no record of the install in that folder — leaving it as it is");
    return {};
  }
  std::error_code ec;
  const bool there = fs::is_directory(fs::symlink_status(dir, ec));
  log_info("skills", there ? "cancel_skill_install: removing partially-installed directory"
                           : "cancel_skill_install: skill_dir does not exist, nothing to remove");
  Result<void> back = roll_back_target(home, *op, {app, "cancel_skill_install", true});
  if (back && there) log_info("skills", "cancel_skill_install: directory removed successfully");
  return back;
}

}  // namespace

namespace commands {

Result<ordered_json> cancel_skill_install(CommandContext& ctx) {
  log_info("skills", "cancel_skill_install called");
  if (Result<EnvSnapshot> env = read_env_snapshot(); !env) return Err(env.error());
  std::optional<SkillProcessHandle::Running> taken;
  {
    auto slot = ctx.state<SkillProcessHandle>().slot->lock();
    // An uninstall holds the slot too, but it is no install to cancel.
    if (slot->has_value() && !(*slot)->uninstall) taken.swap(*slot);
  }
  if (!taken) {
    log_warn("skills", "cancel_skill_install: no install in progress");
    return command_result_json({"cancel_skill_install", "No install in progress", 1});
  }
  log_info("skills", fmt::format("cancel_skill_install: found running install for skill_name={}",
                                 taken->skill_name));
  std::vector<std::string> back_to_earlier = taken->finished;
  if (taken->child) {
    stop_install_script(*taken->child);
    back_to_earlier.push_back(taken->target);
  } else {
    // Copying, or between two scripts: the install body stops before the
    // next script and rolls back the targets that did not run.
    log_info("skills", "cancel_skill_install: no script running, nothing to stop");
  }
  // First installs are cleaned by the hub's uninstall.sh first, then the
  // earlier copies come back in the order they were installed in, their
  // install.sh run again: whatever the scripts set up outside the folders
  // ends as it was, and no clean-up undoes what an earlier copy put back.
  const Result<EnvSnapshot> env = read_env_snapshot();
  const std::string home = env ? env->home : std::string();
  std::stable_partition(back_to_earlier.begin(), back_to_earlier.end(), [&](const std::string& dir) {
    const std::optional<SkillOp> op = find_skill_op(home, dir);
    return !(op && op->earlier);
  });
  std::vector<std::string> errors;
  for (const std::string& dir : back_to_earlier) {
    Result<void> back = roll_back_stopped(ctx.app_ptr(), dir);
    if (!back) errors.push_back(back.error());
  }
  const std::string cancelled = fmt::format("Cancelled install of \"{}\"", taken->skill_name);
  if (!errors.empty()) {
    const std::string why = fmt::format("{}", fmt::join(errors, "; "));
    log_error("skills", fmt::format("cancel_skill_install: {}", why));
    return command_result_json({"cancel_skill_install", fmt::format("{}; {}", cancelled, why), 1});
  }
  log_info("skills", "cancel_skill_install: completed successfully");
  return command_result_json({"cancel_skill_install", cancelled, 0});
}

}  // namespace commands

}  // namespace mossling
