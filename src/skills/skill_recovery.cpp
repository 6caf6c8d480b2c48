#include "skills/skill_recovery.hpp"

#include <mutex>
#include <span>
#include <vector>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_removal.hpp"
#include "skills/skill_runs.hpp"
#include "skills/target_rollback.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCaller = "recover_skill_operations";

std::mutex& recovery_lock() {
  static std::mutex* lock = new std::mutex;  // a start-up pass may still run during exit
  return *lock;
}

// The update runs again from the hub, as the hourly pass would have; after a
// failure the copy has no version, so that the next pass tries again. The
// update's record, taken over by this program, keeps other operations off the
// skill until it settles, also while its dependency install runs.
void finish_update(std::string_view home, const SkillOp& op) {
  std::optional<SkillCopyRecord> record = find_skill_copy(home, op.target);
  const CopyOrigin origin = record ? record->origin : CopyOrigin::installed;
  const fs::path hub_dir = skill_hub_dir(home) / op.skill;
  std::vector<std::string> copied;
  std::error_code ec;
  Result<void> updated =
      fs::is_directory(hub_dir, ec)
          ? update_installed_skill(hub_dir, op.target, op.skill, {std::string(home), op.target, op.run},
                                   record && record->files ? *record->files : CopyFiles{}, copied)
          : Result<void>(Err(std::string("the skill hub has no copy of it now")));
  // A dependency install the quit refused or ended is run whole at the next start.
  if (!updated && leave_if_quitting(home, op)) return;
  if (!updated) {
    log_error("skills", fmt::format("{}: failed to finish the update of {}: {}", kCaller, op.skill, updated.error()));
    forget_installed_version(op.target);
  }
  settle_in_place(home, op.target, op.skill, origin, copied);
}

void recover_one(std::string_view home, const SkillOp& op, const std::shared_ptr<AppHandle>& app) {
  const std::string_view kind = skill_op_kind_text(op.kind);
  const bool finish = op.kind == SkillOpKind::update || is_skill_removal(op.kind);
  log_info("skills", fmt::format("{}: the {} of {} at {} was interrupted — {}", kCaller, kind, op.skill,
                                 op.target.string(), finish ? "finishing it" : "rolling it back"));
  if (op.group) (void)end_skill_run_group(*op.group, op.run, kCaller);
  if (op.script) end_skill_run_leaders(op.run, kCaller);
  if (is_skill_removal(op.kind)) return finish_interrupted_removal(home, op, app);
  if (op.kind == SkillOpKind::update && op.stage == SkillOpStage::changing) return finish_update(home, op);
  if (Result<void> back = roll_back_target(home, op, {app, kCaller, true}); !back)
    log_error("skills", fmt::format("{}: the {} of {} at {}: {}", kCaller, kind, op.skill, op.target.string(),
                                    back.error()));
}

// Whether the .previous `previous` holds the copy a record describes.
bool holds_recorded_copy(const fs::path& previous, const json& entry) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(previous, ec))) return false;
  if (const std::string* contents = find_json_text(entry, {"contents"}))
    return skill_copy_contents(previous) == *contents;
  const auto files = entry.find("files");
  if (files == entry.end() || !files->is_object()) return false;
  CopyFiles own;
  for (const auto& [rel, digest] : files->items())
    if (digest.is_string()) own.emplace(rel, digest.get<std::string>());
  return check_own_files(previous, own).same;
}

// An earlier build kept the copy it replaced in ".<name>.previous" beside it
// and recorded the new copy only once its install had finished: a
// ".previous" holding what the record still says is the copy that build
// moved aside. It goes back only over a target that holds nothing but a hub
// version's files (that build's half copy); a target with any other file is
// someone's work since, and both stay.
void recover_legacy_previous(std::string_view home, std::optional<std::string_view> skill) {
  const json records = read_skill_records(home);
  for (const auto& [key, entry] : records["copies"].items()) {
    const std::string* name = find_json_text(entry, {"skill"});
    if (name == nullptr || (skill && *name != *skill)) continue;
    if (records["operations"].contains(key)) continue;
    const fs::path target(key);
    const fs::path previous = target.parent_path() / ("." + target.filename().string() + ".previous");
    if (!holds_recorded_copy(previous, entry)) continue;
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(target, ec);
    if (fs::exists(there)) {
      bool half_copy = false;
      for (const fs::path& version : hub_versions_of(home, skill_hub_dir(home), *name))
        half_copy = half_copy || (fs::is_directory(fs::symlink_status(version, ec)) && fs::is_directory(there) &&
                                  holds_only_files_of(target, version));
      if (!half_copy) {
        log_warn("skills", fmt::format("{}: leaving {} beside {} — {} holds files that are no hub version's of {}, "
                                       "so it is not the half copy an interrupted install left",
                                       kCaller, previous.string(), target.string(), target.string(), *name));
        continue;
      }
    }
    log_info("skills", fmt::format("{}: {} is the copy of {} an interrupted install moved aside — moving it back",
                                   kCaller, previous.string(), *name));
    fs::remove_all(target, ec);
    if (!ec) fs::rename(previous, target, ec);
    if (ec)
      log_error("skills", fmt::format("{}: cannot move {} back to {}: {}", kCaller, previous.string(),
                                      target.string(), ec.message()));
  }
}

}  // namespace

void recover_skill_operations(std::string_view home, const std::shared_ptr<AppHandle>& app,
                              std::optional<std::string_view> skill) {
  std::unique_lock lock(recovery_lock());
  // Held as this program's own, the interrupted operations are picked up
  // outside the lock: a clean-up script or a dependency install may run for
  // minutes, and only the operations on their own targets (told they are
  // being changed) wait for them. Records that cannot be written keep every
  // caller waiting instead.
  const TakenOps taken = take_over_interrupted_ops(home, skill);
  if (taken.held) {
    recover_legacy_previous(home, skill);
    lock.unlock();
  }
  for (const SkillOp& op : taken.ops) {
    recover_one(home, op, app);
    // One that could not be finished is tried again by whatever comes next.
    leave_skill_op(home, op);
  }
  if (!taken.held) recover_legacy_previous(home, skill);
}

void recover_skills_at_startup(std::optional<std::string> home) {
  if (!home) return;
  recover_skill_operations(*home, nullptr, std::nullopt);
}

}  // namespace mossling
