#pragma once
// The changes to skill folders that are under way, kept in the install
// records (skill_installs.hpp) under "operations" before anything changes,
// one entry per folder changed:
//
//   "/home/u/.tidewell/skills/notes": {
//     "skill": "notes", "kind": "install",        (or "registration", "update",
//                                                  "uninstall", "clean-up")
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
//   is to run again. A removal (an uninstall, the clean-up of a deprecated
//   skill: skill_removal.hpp) is in "script running" until the hub's
//   uninstall.sh has ended, then in "removing"; a first install whose
//   clean-up uninstall.sh has ended (a cancel, a rollback) is "removing" too.
// An operation whose owner is no longer running was interrupted; the next
// start or the next operation on the skill finishes or rolls it back
// (skill_recovery.hpp), holding it as its own meanwhile.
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

enum class SkillOpKind { install, registration, update, uninstall, cleanup };
enum class SkillOpStage { changing, finishing, restoring, script_running, removing };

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

// "install_custom_skill", "register_custom_skill",
// "check_and_update_skill_versions", "uninstall_custom_skill" or
// "cleanup_deprecated_skills", for log lines.
std::string_view skill_op_caller(SkillOpKind kind);
// "install", "registration", "update", "uninstall" or "clean-up".
std::string_view skill_op_kind_text(SkillOpKind kind);
// An uninstall or a clean-up: finished when interrupted, never rolled back.
bool is_skill_removal(SkillOpKind kind);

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

// Refuses while an operation that is still running (in this program or
// another instance of it) holds `target`: "Skill "{}" at {} is being changed
// by another operation right now; try again once it has finished".
Result<void> check_target_free(std::string_view home, std::string_view skill, const std::filesystem::path& target);

// The operations of `skill` (or of every skill) whose owner is no longer
// running, taken over by this program in one write so that no other caller
// picks them up meanwhile and operations on their targets are told they are
// being changed. `held` is false when the records could not be written.
struct TakenOps {
  std::vector<SkillOp> ops;
  bool held = false;
};
TakenOps take_over_interrupted_ops(std::string_view home, std::optional<std::string_view> skill);

// An operation of this program (run `op.run`) that cannot be finished now
// is left to whatever comes next, the next start or the next operation on
// its skill: its owner is recorded as no longer running. Nothing when its
// record is gone.
void leave_skill_op(std::string_view home, const SkillOp& op);

// Once the program is quitting, no operation is rolled back, finished or
// settled: the scripts that would do it are refused or ended half-way, and a
// record settled then would tell the next start that nothing is left to do.
// The operation is left to the next start (leave_skill_op), which runs its
// scripts whole; true when it was.
bool leave_if_quitting(std::string_view home, const SkillOp& op);

// What an operation left by leave_if_quitting answers, to follow its own
// words ("The install of "x" failed; ..."): "Mossling is quitting; its next
// start finishes the update of "x"" (an update, an uninstall, a clean-up),
// or "... its next start puts back what changed in the install of "x""
// (an install, a registration).
std::string left_for_next_start_text(const SkillOp& op);

// Every operation recorded, or those of one skill.
std::vector<SkillOp> recorded_skill_ops(std::string_view home,
                                        std::optional<std::string_view> skill = std::nullopt);
std::optional<SkillOp> find_skill_op(std::string_view home, const std::filesystem::path& target);

// Where the earlier copies of the operations under way wait (as
// skill_record_key gives them): never listed as skills of their own.
std::set<std::string> waiting_earlier_copies(std::string_view home);

// A script of the operation on `target` starts (no group yet), or runs as `group`.
void note_skill_script(std::string_view home, const std::filesystem::path& target, std::optional<pid_t> group);
// The script note as `before` had it (a script that could not start).
void restore_skill_script(std::string_view home, const SkillOp& before);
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
