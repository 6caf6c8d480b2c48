#pragma once
// Installed skills are copies of hub skill folders. These are the file
// operations that make and refresh such copies, the dependency install of a
// copy's scripts folder, and the version update of the installed skills.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/result.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_scripts.hpp"

namespace mossling {

// The `version` of a metadata.json; nothing when the file is not a regular
// file, cannot be read or does not parse. Logs nothing.
std::optional<std::string> read_skill_version(const std::filesystem::path& metadata_file);

// The `exclude` list of <dir>/metadata.json, empty when there is none or it
// cannot be read or parsed (logged).
std::vector<std::string> read_skill_excludes(const std::filesystem::path& dir);

// SCAFFOLDING_NAMES followed by the skill's own exclude list.
std::vector<std::string> skill_copy_excludes(const std::filesystem::path& hub_skill_dir);

// ["a", "b"]: every name in double quotes, for log lines.
std::string quoted_name_list(std::span<const std::string> names);

// `version` as a log line shows it: "1.0" in double quotes, or none.
std::string version_text(const std::optional<std::string>& version);

// Copies the folder `src` into `dst` (created with its parents), leaving out
// every entry whose name is in `excludes`, at any depth. Regular files are
// copied with their permission bits, replacing existing ones; links, named
// pipes and other special files are skipped with a WARN line (a link could
// pull other files of the machine into a skill folder, or the copy into its
// own output), and a link in `dst` is replaced, never written through. Stops
// at the first error ("mkdir {}: {}", "read_dir {}: {}", "dir entry: {}",
// "file_type: {}", "copy {}: {}") and keeps what was copied.
// The paths below `dst` of the files it wrote are added to `copied` when
// given, as they are written.
Result<void> copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst,
                                std::span<const std::string> excludes,
                                std::vector<std::string>* copied = nullptr);

// Copies one regular file with its permission bits to `to`, created anew
// (never written through what stood there); the source is never read
// through a link. Error: the system's text.
Result<void> copy_skill_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the SCAFFOLDING_NAMES entries of `dir` (a link itself, never its
// target); failures are ignored.
void remove_scaffolding(const std::filesystem::path& dir);

// The line that installs the dependencies of `scripts_dir` with bun, else
// npm, else fails with "ERROR: bun or npm required".
std::string dependency_install_line(const std::filesystem::path& scripts_dir);

// Replaces the application's own files of the installed copy (`own`, as its
// record lists them) with the hub's, keeping scripts/node_modules and every
// gained file, and, when the copy has scripts/package.json, installs its
// dependencies as the script of the update's operation (`record`), bounded
// by the background line limit. The files it copied are added to `copied`.
// Error `Dependency install failed for "{}": {}` or that of the copy steps.
Result<void> update_installed_skill(const std::filesystem::path& hub_skill_dir,
                                    const std::filesystem::path& installed_dir, std::string_view name,
                                    const ScriptRecord& record, const CopyFiles& own,
                                    std::vector<std::string>& copied);

// Where a gained entry at `path` is kept apart from the new version's entry
// of that path: "<path>.local", else "<path>.local-2", ..., the first name
// that nothing holds and that `taken` (a name the new version brings)
// does not refuse; nothing when none is free.
std::optional<std::filesystem::path> free_local_name(const std::filesystem::path& path,
                                                     const std::function<bool(const std::filesystem::path&)>& taken);

// The gained entries `gained` of the copy at `dir` as they meet `other`,
// the new version's folder: a gained folder where `other` has a folder too
// clashes with nothing itself, so its own entries stand in its place, met
// the same way, and what the skill keeps there stays in that folder. Nothing
// when such a folder cannot be listed or holds more than a copy should.
std::optional<std::vector<std::string>> gained_against(const std::filesystem::path& dir,
                                                       std::span<const std::string> gained,
                                                       const std::filesystem::path& other);

// Where the gained entry `rel` meets what `other` (the new version's folder)
// holds: the topmost of its parent paths that `other` has as something other
// than a folder (all that is gained below it is kept apart under one free
// name of it), else `rel` itself when `other` has an entry there; nothing
// when they do not meet.
std::optional<std::string> clash_of(const std::string& rel, const std::filesystem::path& other);

// Where the gained entry `rel` goes once its clashing path `clash` (rel or
// one of its parents) is kept apart under the free name `apart`.
std::filesystem::path kept_apart_path(const std::filesystem::path& apart, const std::string& rel,
                                      const std::string& clash);

// The gained entries of the copy at `dir` that stand where `hub_skill_dir`
// has an entry of the same path, each renamed to a free name beside it
// ("<file>.local", else "<file>.local-2", ...), so that the hub's copy does
// not replace it. The lines saying so (ending in a line feed); each is
// logged by `caller` too. Nothing when one could not be moved (the copy is
// then not to be updated: the new version would replace it).
std::optional<std::vector<std::string>> move_colliding_gained(const std::filesystem::path& dir,
                                               std::span<const std::string> gained,
                                               const std::filesystem::path& hub_skill_dir, std::string_view name,
                                               std::string_view caller);

// A failed update drops the installed version, so that the next pass tries again.
void forget_installed_version(const std::filesystem::path& installed_dir);

// One recorded update of the application's copy at `target` (of that
// origin) from `hub_dir`; after a failure the copy has no version, so the
// next pass tries again. Whether it was updated.
bool update_recorded(std::string_view home, const std::filesystem::path& hub_dir,
                     const std::filesystem::path& target, const std::string& name, CopyOrigin origin);

// Where the update pass looks: the home folder (for the install records),
// the hub, the hub the last sync replaced, and the installed skills folder.
struct HubUpdatePlaces {
  std::string home;
  std::filesystem::path hub;
  std::filesystem::path previous_hub;
  std::filesystem::path installed;
};

// The update pass over the hub: the names of the installed skills it
// refreshed, in listing order. Skipped: deprecated names, names that fail the
// name check, `busy` ones (a running install), skills not installed, hub
// skills without a version and installed copies with the same version. It
// runs unattended, so it replaces only copies that are the application's
// (skill_ownership.hpp: never a link, never the user's own skill of the same
// name), and one whose update would install dependencies only when the
// application's own list trusts it; a skill left as it was is not reported.
std::vector<std::string> update_skills_from_hub(const HubUpdatePlaces& places,
                                                const std::function<bool(std::string_view)>& busy);

namespace commands {
// No arguments; answers the JSON array of updated skill names.
Result<ordered_json> check_and_update_skill_versions(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
