#pragma once
// The folders an install or a registration puts a skill into, and how it
// never loses what was in them:
// - a target that exists and is not the application's (skill_ownership.hpp:
//   the user's own skill of that name, a link, a copy the user added files
//   to) refuses the whole operation before anything is copied;
// - the operation is recorded on every target before anything changes
//   (skill_operations.hpp); a record that cannot be written refuses it;
// - a target that is the application's is moved aside, on the same file
//   system, to a sibling whose name has a random part (kept in the record),
//   and the operation runs in a new, empty target;
// - the earlier copies go only once every target is final (an install's
//   targets become final together, in one write of the records); when the
//   operation is cancelled or was interrupted before that, every new copy
//   goes and every earlier copy comes back, set up again as it was
//   (target_rollback.hpp); when it fails, so does the failing target's and
//   those of the targets after it.
// Targets are taken once each, by their real path: two agents whose
// workspaces are one folder share one target.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_operations.hpp"

namespace mossling {

// `targets` without the ones whose real path came earlier (the first
// spelling kept).
std::vector<std::filesystem::path> distinct_targets(const std::vector<std::filesystem::path>& targets);


// Removes what uninstalls of this skill stopped half-way left beside
// `target` (".<name>.removing-<run>", out of sight already): the next install
// or uninstall of the skill there clears it.
void clear_stopped_removals(const std::filesystem::path& target);

// Whether a folder's name is one of those (no skill of its own, never listed).
bool is_stopped_removal(std::string_view folder_name);

// Removes the skill copy at `dir` and forgets its record: out of its place in
// one step first (".<name>.removing-<run>"; a link is moved, never followed),
// its record forgotten, then its files, so that a stop while they go leaves
// no half skill under its name (the next install or uninstall there clears
// it). The error is the system's text; `moved` tells whether the copy had
// left its place and its record by then.
Result<void> remove_skill_copy(std::string_view home, const std::filesystem::path& dir, bool& moved);

// Checks every target before anything is copied. Errors, for the first
// target that is not the application's (with a WARN line saying why):
// "Skill "{}" at {} was changed here ({why}); rename or remove it first"
// for the application's copy whose own files were changed, else "Skill "{}"
// already exists at {} and was not installed by Mossling; rename or remove
// it first".
Result<void> check_install_targets(std::string_view home, const std::string& name, const std::filesystem::path& hub,
                                   const std::vector<std::filesystem::path>& targets);

// Records the operation on every target, then moves each existing target
// aside and creates every target anew, empty. Errors: unrecorded_text,
// "Cannot move {} aside: {}" or "mkdir {}: {}"; after a failure everything
// is as it was.
Result<void> begin_fresh_targets(std::string_view home, const std::string& name, SkillOpKind kind,
                                 const std::string& run, const std::vector<std::filesystem::path>& targets);

// The install.sh of a copy, to keep in its record: nothing when there is
// none or it is not a regular UTF-8 file of a sensible size.
std::optional<std::string> read_install_script(const std::filesystem::path& dir);

// A target whose operation finished: scaffolding removed, the copy recorded
// (with what set it up), the earlier copy dropped, the operation ended.
// Error: the records could not be written; the earlier copy is then kept,
// and the next start puts it back, as for an operation stopped half-way.
Result<void> keep_target(std::string_view home, const std::filesystem::path& target, const std::string& name,
                         CopyOrigin origin, const CopySetUp& set_up, const std::vector<std::string>& copied);

// keep_target for every target of one operation once all of them have
// finished, their records in one write: until then every target can still
// be put back as it was (a cancel, or an interrupted run picked up later),
// after it only the earlier copies are left to drop.
struct KeptTarget {
  std::filesystem::path target;
  CopySetUp set_up;
  // The files copied into it from the hub (paths below it): its own.
  std::vector<std::string> copied;
};
Result<void> keep_targets(std::string_view home, const std::string& name, CopyOrigin origin,
                          const std::vector<KeptTarget>& targets);

// The operation on a copy changed in place (an update, the dependencies of a
// registration) is over: the copy recorded with its own files (those of its
// record still there and those it `copied`) as they hold now, keeping what
// set it up, and the operation ended, in one write.
void settle_in_place(std::string_view home, const std::filesystem::path& target, const std::string& name,
                     CopyOrigin origin, const std::vector<std::string>& copied = {});

// A new copy at `target` (freshly filled from the hub) takes the files the
// earlier copy of the operation on it had gained (its record's own files
// left out): each at its own path, or beside the new version's file of that
// path as "<file>.local" (a free name). The lines that say so (each ending in
// a line feed, logged by `caller` too). Error: "cannot carry {} of the
// earlier copy into the new one: {}" (the operation then fails and the
// earlier copy comes back whole).
Result<std::vector<std::string>> carry_gained_files(std::string_view home, const std::filesystem::path& target,
                                                    const std::string& name, std::string_view caller);

}  // namespace mossling
