#pragma once
// The changes to skill folders that are under way, kept in the install
// records (skill_installs.hpp) under "operations" before anything changes,
// one entry per folder changed:
//
//   "/home/u/.tidewell/skills/notes": {
//     "skill": "notes", "kind": "install",        (or "registration", "update")
//     "run": "<mark>", "owner": {"pid": 4242, "start": 81234, "boot": "<id>"},
//     "earlier": "/home/u/.tidewell/skills/.notes.earlier-<random>",
//     "script": true, "group": 4250, "stage": "changing"}
//
// - "earlier": where the copy that was there waits while the new one is put
//   in place (on the same file system, under a name nobody else makes);
//   absent when there was none. A registration that only adds the
//   dependencies of a copy that stays has "in_place" instead.
// - "script" once a script of the operation has started in the folder;
//   "group" the process group of the one running now (skill_runs.hpp).
// - "stage": "changing" until the new copy is final; "finishing" once its
//   copy record is written and only the earlier copy is left to remove;
//   "restoring" once the earlier copy is back in place and its install.sh
//   is to run again.
// An operation whose owner is no longer running was interrupted; the next
// start or the next operation on the skill finishes or rolls it back
// (skill_recovery.hpp).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_runs.hpp"

namespace mossling {

enum class SkillOpKind { install, registration, update };
enum class SkillOpStage { changing, finishing, restoring };

struct SkillOp {
  std::filesystem::path target;
  std::string skill;
  SkillOpKind kind = SkillOpKind::install;
  std::string run;
  RunOwner owner;
  std::optional<std::filesystem::path> earlier;
  bool in_place = false;
  bool script = false;
  std::optional<pid_t> group;
  SkillOpStage stage = SkillOpStage::changing;
};

// "install_custom_skill", "register_custom_skill" or
// "check_and_update_skill_versions", for log lines.
std::string_view skill_op_caller(SkillOpKind kind);
// "install", "registration" or "update".
std::string_view skill_op_kind_text(SkillOpKind kind);

// A new operation of this program on `target`.
SkillOp new_skill_op(const std::filesystem::path& target, std::string_view skill, SkillOpKind kind,
                     const std::string& run);

// <skills folder>/.<name>.earlier-<random> beside `target`, for its earlier copy.
std::filesystem::path new_earlier_copy_path(const std::filesystem::path& target);

// The refusal of an operation whose record cannot be written:
// "Cannot record the {kind} of "{name}": {cause}".
std::string unrecorded_text(SkillOpKind kind, std::string_view name, std::string_view cause);

// Records `ops` (all of one skill and kind) before anything changes. Errors:
// "Skill "{}" at {} is being changed by another operation right now; try
// again once it has finished" (a target held by a running one), or
// unrecorded_text.
Result<void> begin_skill_ops(std::string_view home, std::span<const SkillOp> ops);

// Error: the text of begin_skill_ops for a target held by a running one,
// when an operation of this or another instance of the program is changing
// `target` now.
Result<void> check_skill_op_free(std::string_view home, std::string_view skill, const std::filesystem::path& target);

// Every operation recorded, or those of one skill.
std::vector<SkillOp> recorded_skill_ops(std::string_view home,
                                        std::optional<std::string_view> skill = std::nullopt);
std::optional<SkillOp> find_skill_op(std::string_view home, const std::filesystem::path& target);

// Where the earlier copies of the operations under way wait (as
// skill_record_key gives them): never listed as skills of their own.
std::set<std::string> waiting_earlier_copies(std::string_view home);

// A script of the operation on `target` starts (no group yet), or runs as `group`.
void note_skill_script(std::string_view home, const std::filesystem::path& target, std::optional<pid_t> group);
void set_skill_op_stage(std::string_view home, const std::filesystem::path& target, SkillOpStage stage);

// The operation on `target` is over (nothing of it is left to do).
void end_skill_op(std::string_view home, const std::filesystem::path& target);

// The new copy at `target` is final: its copy record (`copy`, or none: the
// folder is gone) written and the operation ended, or marked "finishing"
// when an earlier copy is still to be removed, in one write.
Result<void> settle_skill_op(std::string_view home, const std::filesystem::path& target,
                             const std::optional<json>& copy, bool earlier_left);

// settle_skill_op for several targets in one write: the copies of an
// install become final together, or (interrupted before it) none does.
struct SettledCopy {
  std::filesystem::path target;
  std::optional<json> copy;
  bool earlier_left = false;
};
Result<void> settle_skill_ops(std::string_view home, std::span<const SettledCopy> settled);

}  // namespace mossling
