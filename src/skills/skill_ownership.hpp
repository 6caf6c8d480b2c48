#pragma once
// Whose a skill folder is: the one rule behind every change the application
// makes to a folder it finds in place (the version update, registration, the
// deprecated-skill clean-up, an install over an earlier copy, the hub's
// uninstall.sh, the listing). A folder is the application's while its install
// record (skill_installs.hpp) says the application put it there and every
// file the application copied into it is still there with the content it
// recorded: files the skill or its install.sh wrote there since (a cache, a
// log, a folder of its own) are gained and change nothing. A copy whose own
// files were changed or removed is the user's changed copy: the update
// leaves it, a reinstall is refused, an uninstall still runs its
// uninstall.sh. A record of an earlier build (a digest of the whole folder)
// is moved to the new form while the folder still matches it, or while it
// holds every file of a hub version (previous or current) with that content
// and only gained files besides. A copy from before the records were kept is
// the application's when it holds exactly the files of a hub version (and is
// then recorded). Anything else (the user's own skill of a hub skill's name,
// a folder linked in) is the user's.
//
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill_installs.hpp"

namespace mossling {

// The skills set-up registers or installs, for every agent or the main one.
bool is_default_skill(std::string_view name);

// What an entry that is not a folder is, for the line that leaves it alone:
// "a link", "a regular file", "a named pipe", ...
std::string entry_kind_text(const std::filesystem::file_status& status);

// Whether `copy` holds exactly the entries a copy of `hub_skill` receives:
// the hub side leaves out what a copy never gets (scaffolding and the hub
// skill's exclude list, at any depth; links and special files), the copy
// side only its scripts/node_modules, so any entry the copy has beyond those
// (a file, a folder, a link) is a mismatch. Files must hold the same bytes.
// More than a copy's worth of data is a mismatch.
bool copy_matches_hub(const std::filesystem::path& copy, const std::filesystem::path& hub_skill);

// Whether `copy` holds every file a copy of `hub_skill` receives (as
// copy_matches_hub leaves them out) with the same bytes, whatever else it
// holds: their content digests, or nothing.
std::optional<CopyFiles> holds_hub_version(const std::filesystem::path& copy, const std::filesystem::path& hub_skill);

// Whether every entry of `copy` (its scripts/node_modules left out) is a
// folder or a file of `hub_skill` at the same path, files with the same
// bytes: what a copy of that hub version stopped half-way holds, scaffolding
// included. A link or special file in it is not.
bool holds_only_files_of(const std::filesystem::path& copy, const std::filesystem::path& hub_skill);

// The verdict on one folder: its origin when it is the application's, else
// why not ("it is a link", "its file SKILL.md was changed").
struct CopyClaim {
  std::optional<CopyOrigin> origin;
  std::string why_not;
  // The application's copy whose own files were changed or removed here.
  bool changed = false;
};

// The rule above for `copy` of skill `name` (a folder an operation of this
// application is changing counts as its own), with `hub_versions` the hub's
// folders of that skill (previous and current) that an unrecorded copy, or
// one recorded without a listing, may match. Such a match is recorded (with
// an INFO line naming `caller`); a record that no longer holds is dropped.
CopyClaim check_skill_copy(std::string_view home, const std::filesystem::path& copy, std::string_view name,
                           std::span<const std::filesystem::path> hub_versions, std::string_view caller);

// The rule of check_skill_copy without writing anything (for a listing):
// whether `copy` is the application's now. A folder an operation of this
// application is changing (skill_operations.hpp) is.
bool copy_is_ours(std::string_view home, const std::filesystem::path& copy,
                  std::span<const std::filesystem::path> hub_versions);

// check_skill_copy for work that leaves what is not ours alone: nothing, and
// one WARN line "{caller}: leaving {copy} alone — {why}", for a folder that
// is not the application's (a changed copy included).
std::optional<CopyOrigin> claim_skill_copy(std::string_view home, const std::filesystem::path& copy,
                                           std::string_view name,
                                           std::span<const std::filesystem::path> hub_versions,
                                           std::string_view caller);

// The gained entries of the application's copy at `copy` (its record's own
// files left out): nothing when it has no such record or cannot be listed.
std::optional<std::vector<std::string>> gained_entries_of(std::string_view home, const std::filesystem::path& copy);

// The hub's folders of `name` a copy may have come from: the previous hub's
// and the current one's (`hub`, when there is one).
std::vector<std::filesystem::path> hub_versions_of(std::string_view home,
                                                   const std::optional<std::filesystem::path>& hub,
                                                   std::string_view name);

// Whether a copy of `name` with that origin may run its scripts unattended.
bool may_run_scripts_unattended(std::string_view name, CopyOrigin origin);

}  // namespace mossling
