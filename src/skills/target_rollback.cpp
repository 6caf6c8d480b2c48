#include "skills/target_rollback.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "skills/fresh_file.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_scripts.hpp"
#include "skills/skill_steps.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The install.sh that set up the copy at `dir`: the one its record keeps;
// for a record from before those were kept, that of the hub version the
// copy holds.
std::optional<std::string> earlier_install_script(std::string_view home, const fs::path& dir,
                                                  const std::string& skill) {
  if (std::optional<SkillCopyRecord> record = find_skill_copy(home, dir); record && record->set_up.known)
    return record->set_up.install_script;
  for (const fs::path& version : hub_versions_of(home, skill_hub_dir(home), skill)) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(version, ec)) && copy_matches_hub(dir, version))
      return read_install_script(version);
  }
  return std::nullopt;
}

Result<void> write_script(const fs::path& to, const std::string& text) {
  Result<UniqueFd> out = create_fresh_file(to, 0644);
  if (!out) return Err(out.error());
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(out->get(), text.data() + done, text.size() - done);
    if (n < 0) return Err(std::error_code(errno, std::generic_category()).message());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The earlier copy, back at the target, runs the install.sh that set it up
// again, as an install runs one: `bash install.sh` in its folder. Error: why
// it did not run through.
Result<void> set_up_earlier_again(std::string_view home, const SkillOp& op, const RollBackHow& how) {
  std::optional<std::string> script = earlier_install_script(home, op.target, op.skill);
  if (!script) {
    log_info("skills", fmt::format("{}: the earlier copy of {} was set up without an install.sh — nothing to run "
                                   "again",
                                   how.caller, op.skill));
    return {};
  }
  const fs::path file = op.target / "install.sh";
  if (Result<void> written = write_script(file, *script); !written)
    return Err(fmt::format("its install.sh could not run again: {}", written.error()));
  if (how.app)
    emit_skill_output(*how.app, fmt::format("Running install.sh of the earlier version of \"{}\" again...\n",
                                            op.skill));
  const std::chrono::milliseconds limit = timing().skill_restore_limit;
  Result<BoundedRun> ran = run_bounded_script(how.app, install_script_options(op.target),
                                              {std::string(home), op.target, op.run}, limit, how.caller,
                                              "install.sh of the earlier version");
  std::error_code ec;
  fs::remove(file, ec);
  if (!ran) return Err(fmt::format("its install.sh could not run again: {}", ran.error()));
  if (ran->stopped)
    return Err(fmt::format("its install.sh ran longer than {} s when it ran again and was stopped",
                           std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  if (ran->exit_code != 0)
    return Err(fmt::format("its install.sh failed (exit code {}) when it ran again", ran->exit_code));
  log_info("skills", fmt::format("{}: the earlier copy of {} is set up again", how.caller, op.skill));
  return {};
}

// The earlier copy is back at the target: set up again when the new
// install.sh had run, then recorded as it holds now, and the operation ends.
Result<void> settle_earlier_copy(std::string_view home, const SkillOp& op, const RollBackHow& how) {
  Result<void> set_up = op.kind == SkillOpKind::install && op.script ? set_up_earlier_again(home, op, how)
                                                                     : Result<void>();
  // Refused or ended by the quit, the earlier install.sh runs whole at the next start.
  if (leave_if_quitting(home, op)) return Err(left_for_next_start_text(op));
  std::optional<json> copy;
  if (std::optional<SkillCopyRecord> record = find_skill_copy(home, op.target)) {
    // Its own files as they hold after its install.sh ran again (every file
    // it holds, for a record of an earlier build that listed none).
    const std::vector<std::string> all = record->files ? std::vector<std::string>{}
                                                       : files_below(op.target).value_or(std::vector<std::string>{});
    copy = settled_copy_json(op.target, record->skill, record->origin, record, all, record->set_up);
  }
  (void)settle_skill_op(home, op.target, copy, false);
  if (!set_up)
    return Err(fmt::format("the earlier version is back, but {}; install \"{}\" again to set it up", set_up.error(),
                           op.skill));
  return {};
}

// The hub's uninstall.sh in a first install's folder whose install.sh ran,
// bounded as an uninstall's: it takes apart what the install set up, which
// may take a while. Error: it was stopped at that bound.
Result<void> clean_first_install(std::string_view home, const SkillOp& op, const RollBackHow& how) {
  const std::optional<fs::path> script = hub_uninstall_script(op.skill);
  log_info("skills", fmt::format("{}: uninstall.sh exists={}", how.caller, script.has_value()));
  if (!script) return {};
  log_info("skills", fmt::format("{}: running uninstall.sh for cleanup", how.caller));
  skill_step_reached(SkillStep::before_uninstall_script);
  const std::chrono::milliseconds limit = timing().skill_uninstall_limit;
  Result<BoundedRun> ran = run_bounded_script(how.app, uninstall_script_options(*script, op.target),
                                              {std::string(home), op.target, op.run}, limit, how.caller,
                                              "uninstall.sh", Leftovers::end);
  if (!ran) {
    log_error("skills", fmt::format("{}: failed to spawn uninstall.sh", how.caller));
    return {};
  }
  log_info("skills", fmt::format("{}: uninstall.sh cleanup completed with exit_code={}", how.caller, ran->exit_code));
  if (!ran->stopped) return {};
  return Err(fmt::format("its uninstall.sh ran longer than {:g} s and was stopped",
                         static_cast<double>(limit.count()) / 1000.0));
}

}  // namespace

Result<void> roll_back_target(std::string_view home, const SkillOp& op, const RollBackHow& how) {
  if (leave_if_quitting(home, op)) return Err(left_for_next_start_text(op));
  std::error_code ec;
  if (op.stage == SkillOpStage::finishing) {
    // The new copy is final; only the earlier one was still to go.
    if (op.earlier) fs::remove_all(*op.earlier, ec);
    if (!ec) end_skill_op(home, op.target);
    return {};
  }
  if (op.in_place) {
    // Only the dependencies were added; a half install of them would pass
    // for a finished one.
    const fs::path modules = op.target / "scripts" / "node_modules";
    if (fs::is_directory(fs::symlink_status(op.target / "scripts", ec))) fs::remove_all(modules, ec);
    end_skill_op(home, op.target);
    return {};
  }
  if (op.stage != SkillOpStage::restoring) {
    if (op.earlier && !exists_here(*op.earlier)) {
      // Never moved aside: the target still is the earlier copy, untouched.
      end_skill_op(home, op.target);
      return {};
    }
    Result<void> cleaned;
    if (!op.earlier && op.script && how.clean_first_install && op.kind == SkillOpKind::install &&
        op.stage != SkillOpStage::removing && fs::is_directory(fs::symlink_status(op.target, ec))) {
      cleaned = clean_first_install(home, op, how);
      // Refused or ended by the quit, the clean-up runs whole at the next start.
      if (leave_if_quitting(home, op)) return Err(left_for_next_start_text(op));
      // Its clean-up has run: a stop from here on only removes the folder.
      set_skill_op_stage(home, op.target, SkillOpStage::removing);
      skill_step_reached(SkillStep::removing);
    }
    fs::remove_all(op.target, ec);
    if (ec) {
      log_error("skills", fmt::format("{}: failed to remove directory: {}", how.caller, ec.message()));
      return Err(fmt::format("{} could not be removed: {}", op.target.string(), ec.message()));
    }
    if (!op.earlier) {
      (void)settle_skill_op(home, op.target, std::nullopt, false);
      return cleaned;
    }
    set_skill_op_stage(home, op.target, SkillOpStage::restoring);
  }
  // From here the new copy is gone; the earlier one comes (or came) back.
  if (op.earlier && exists_here(*op.earlier) && !exists_here(op.target)) {
    fs::rename(*op.earlier, op.target, ec);
    if (ec) {
      log_error("skills", fmt::format("{}: cannot move the earlier copy back from {} to {}: {}", how.caller,
                                      op.earlier->string(), op.target.string(), ec.message()));
      return Err(fmt::format("the earlier copy could not be moved back to {}: {}", op.target.string(), ec.message()));
    }
    log_info("skills", fmt::format("{}: moved the earlier copy back to {}", how.caller, op.target.string()));
  }
  return settle_earlier_copy(home, op, how);
}

}  // namespace mossling
