/*
 * Copies skills from the hub into installed folders and updates copies whose version differs. An
 * update pass walks the hub, compares versions and asks whether a copy may be replaced. Then it
 * moves gained entries out of the new version's way, records the operation, removes the
 * application's own files, copies the hub's in, installs dependencies and settles the outcome. The
 * record has to exist before the first file is replaced, because the command begins by recovering
 * operations that stopped half way. One skill's failure does not end the pass.
 */
#include "skills/skill_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/outside_file.hpp"
#include "core/unicode.hpp"
#include "skills/fresh_file.hpp"
#include "skills/skill_metadata.hpp"
#include "skills/skill_ops.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_recovery.hpp"
#include "skills/skill_steps.hpp"

namespace mossling {

namespace fs = std::filesystem;

// Absent, unreadable and unparsable metadata all give no version. needs_update relies on this: for
// the hub's copy it means there is nothing to update from, for the installed one it counts as out
// of date.
std::optional<std::string> read_skill_version(const fs::path& metadata_file) {
  std::error_code ec;
  if (!fs::is_regular_file(metadata_file, ec)) return std::nullopt;
  Result<SkillMetadata> metadata = read_skill_metadata(metadata_file);
  if (!metadata) return std::nullopt;
  return metadata->version;
}

std::string quoted_name_list(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
  return out + "]";
}

std::string version_text(const std::optional<std::string>& version) {
  return version ? fmt::format("\"{}\"", *version) : "none";
}

// A list that cannot be read counts as empty, so the copy goes ahead with the scaffolding names
// alone left out.
std::vector<std::string> read_skill_excludes(const fs::path& dir) {
  fs::path file = dir / "metadata.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  Result<std::string> text = read_skill_file(file);
  if (!text) {
    log_warn("skills", fmt::format("read_skill_excludes: failed to read {}: {}", file.string(),
                                   text.error()));
    return {};
  }
  Result<SkillMetadata> metadata = parse_skill_metadata(*text);
  if (!metadata) {
    log_warn("skills", fmt::format("read_skill_excludes: failed to parse {}: {}", file.string(),
                                   metadata.error()));
    return {};
  }
  std::vector<std::string> excludes = metadata->exclude.value_or(std::vector<std::string>{});
  if (!excludes.empty())
    log_info("skills", fmt::format("read_skill_excludes: skill has excludes={}",
                                   quoted_name_list(excludes)));
  return excludes;
}

std::vector<std::string> skill_copy_excludes(const fs::path& hub_skill_dir) {
  std::vector<std::string> excludes(SCAFFOLDING_NAMES.begin(), SCAFFOLDING_NAMES.end());
  for (std::string& name : read_skill_excludes(hub_skill_dir)) excludes.push_back(std::move(name));
  return excludes;
}

namespace {

// Compares one bare name, not a path, so an exclude holds at every depth of the tree.
bool excluded(std::span<const std::string> excludes, const std::string& name) {
  return std::find(excludes.begin(), excludes.end(), name) != excludes.end();
}

// Copies one regular file with its permission bits, replacing `to`. The
// source is opened as an outside file (a link or a special file put in its
// place meanwhile is refused, never waited on); the target is created anew
// (fresh_file.hpp), so what stood there is never opened.
Result<void> copy_regular_file(const fs::path& from, const fs::path& to) {
  Result<UniqueFd> in = open_outside_file(from, {.follow_final_link = false});
  if (!in) return Err(in.error());
  // Asked of the open descriptor, so the mode belongs to the file being read even if the path
  // changes meanwhile.
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return Err(last_os_error_text());
  // Open to the owner only until the contents are complete; the real mode is set at the end.
  Result<UniqueFd> out = create_fresh_file(to, 0600);
  if (!out) return Err(out.error());
  std::array<char, 64 * 1024> block{};
  for (;;) {
    ssize_t n = ::read(in->get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) break;
    // A write may take less than it was given: after 4096 of 65536 bytes the next round goes on
    // from offset 4096.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out->get(), block.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Err(last_os_error_text());
      done += w;
    }
  }
  // Set-user-ID and set-group-ID bits are not carried over: 04755 becomes 0755. Setting the mode
  // on the descriptor also keeps the umask out of it.
  if (::fchmod(out->get(), st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) return Err(last_os_error_text());
  return {};
}

// Goes down folder by folder, with rel growing by one name at each level, so a file run.sh in
// scripts is listed as "scripts/run.sh". The first error ends the copy and leaves what is written
// so far; copied then names the files that were finished. Folders are not listed.
Result<void> copy_tree(const fs::path& src, const fs::path& dst, std::span<const std::string> excludes,
                       const fs::path& rel, std::vector<std::string>* copied) {
  log_info("skills", fmt::format("copy_dir_recursive: {} -> {}", src.string(), dst.string()));
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return Err(fmt::format("mkdir {}: {}", dst.string(), ec.message()));
  fs::directory_iterator it(src, ec);
  if (ec) return Err(fmt::format("read_dir {}: {}", src.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(fmt::format("dir entry: {}", ec.message()));
    const fs::directory_entry& entry = *it;
    // The status is of the entry itself, so a link in the source is neither folder nor file below
    // and is skipped.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return Err(fmt::format("file_type: {}", ec.message()));
    std::string name = entry.path().filename().string();
    fs::path to = dst / entry.path().filename();
    if (excluded(excludes, name)) {
      log_info("skills", fmt::format("copy_dir_recursive: skipping excluded file {}", name));
    } else if (fs::is_directory(status)) {
      // A link in the destination is replaced, never written through.
      if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
      if (Result<void> r = copy_tree(entry.path(), to, excludes, rel / name, copied); !r) return r;
    } else if (!fs::is_regular_file(status)) {
      log_warn("skills", fmt::format("copy_dir_recursive: skipping {} — only files and folders are copied",
                                     entry.path().string()));
    } else if (Result<void> r = copy_regular_file(entry.path(), to); !r) {
      return Err(fmt::format("copy {}: {}", entry.path().string(), r.error()));
    } else if (copied != nullptr) {
      copied->push_back((rel / name).string());
    }
  }
  // A step that fails can leave the iterator at its end, past the test inside the loop; this tells
  // a broken listing from a finished one.
  if (ec) return Err(fmt::format("dir entry: {}", ec.message()));
  log_info("skills",
           fmt::format("copy_dir_recursive: completed {} -> {}", src.string(), dst.string()));
  return {};
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& src, const fs::path& dst,
                                std::span<const std::string> excludes, std::vector<std::string>* copied) {
  std::error_code ec;
  // The top folder is refused when it is a link, while links further down are replaced by
  // copy_tree.
  if (fs::is_symlink(fs::symlink_status(dst, ec)))
    return Err(fmt::format("mkdir {}: it is a link, and a copy never writes through one", dst.string()));
  return copy_tree(src, dst, excludes, {}, copied);
}

Result<void> copy_skill_file(const fs::path& from, const fs::path& to) { return copy_regular_file(from, to); }

// Looks only at the top of the folder, unlike the excludes. Failures to remove are not reported.
void remove_scaffolding(const fs::path& dir) {
  for (std::string_view name : SCAFFOLDING_NAMES) {
    fs::path path = dir / name;
    std::error_code ec;
    // remove_all never follows a link: a link goes, its target stays.
    if (fs::is_directory(path, ec)) {
      log_info("skills", fmt::format("remove_scaffolding: removing dir {}", path.string()));
      fs::remove_all(path, ec);
    } else if (fs::exists(path, ec)) {
      log_info("skills", fmt::format("remove_scaffolding: removing {}", path.string()));
      fs::remove(path, ec);
    }
  }
}

// The cd is joined with &&, so nothing is installed elsewhere when the folder is missing. bun is
// preferred over npm, and with neither the line exits with 1, which the caller can treat as a
// failed install.
std::string dependency_install_line(const fs::path& scripts_dir) {
  return fmt::format(
      "cd {} && if command -v bun >/dev/null 2>&1; then bun install; elif command -v npm "
      ">/dev/null 2>&1; then npm install --no-audit --no-fund; else echo \"ERROR: bun or npm "
      "required\" >&2; exit 1; fi",
      single_quote(scripts_dir.string()));
}

namespace {

// Removes the application's own files of the copy at `dir`, and the folders
// they leave empty; gained files and scripts/node_modules stay.
void remove_own_files(const fs::path& dir, const CopyFiles& own) {
  for (const auto& [rel, digest] : own) {
    std::error_code ec;
    const fs::path file = dir / rel;
    // A path that now holds a link or a folder is no longer the file recorded here and stays.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    if (!fs::remove(file, ec) && ec) {
      log_warn("skills", fmt::format("update_installed_skill: failed to remove {}: {}", file.string(), ec.message()));
      continue;
    }
    // For "scripts/lib/a.js" this tries scripts/lib, then scripts, and stops before the skill
    // folder itself. The length test ends the climb even if no parent compares equal to dir.
    for (fs::path up = file.parent_path(); up != dir && up.string().size() > dir.string().size();
         up = up.parent_path())
      if (!fs::remove(up, ec)) break;  // only an empty folder goes
  }
}

// The two halves of update_installed_skill: the files, then the dependencies.
Result<void> update_copy_files(const fs::path& hub_skill_dir, const fs::path& installed_dir, const CopyFiles& own,
                               std::vector<std::string>& copied) {
  // Removing first keeps files the new version no longer has from staying behind.
  remove_own_files(installed_dir, own);
  std::vector<std::string> excludes = skill_copy_excludes(hub_skill_dir);
  if (Result<void> r = copy_dir_recursive(hub_skill_dir, installed_dir, excludes, &copied); !r) return r;
  skill_step_reached(SkillStep::copying);
  remove_scaffolding(installed_dir);
  return {};
}

Result<void> install_updated_dependencies(const fs::path& installed_dir, std::string_view name,
                                          const ScriptRecord& record) {
  std::error_code ec;
  if (fs::is_regular_file(installed_dir / "scripts" / "package.json", ec)) {
    log_info("skills", fmt::format("update_installed_skill: running dep install for skill={}", name));
    CommandResult r = run_recorded_dependency_install(installed_dir / "scripts", record);
    if (r.exit_code != 0) {
      std::string output(trim_unicode_ws(r.output));
      log_error("skills", fmt::format("update_installed_skill: deps install failed for {}: {}", name, output));
      return Err(fmt::format("Dependency install failed for \"{}\": {}", name, output));
    }
  }
  log_info("skills", fmt::format("update_installed_skill: completed for {}", name));
  return {};
}

}  // namespace

// copied is filled even when a later step fails, and the caller uses it to record what the folder
// holds. Dependencies are not touched if the copy failed.
Result<void> update_installed_skill(const fs::path& hub_skill_dir, const fs::path& installed_dir,
                                    std::string_view name, const ScriptRecord& record, const CopyFiles& own,
                                    std::vector<std::string>& copied) {
  if (Result<void> r = update_copy_files(hub_skill_dir, installed_dir, own, copied); !r) return r;
  return install_updated_dependencies(installed_dir, name, record);
}

// For notes.md it tries notes.md.local, then notes.md.local-2 and on to notes.md.local-999. A
// dangling link also occupies a name, since links are not followed; taken lets the caller rule out
// further names.
std::optional<fs::path> free_local_name(const fs::path& path, const std::function<bool(const fs::path&)>& taken) {
  for (int n = 1; n < 1000; ++n) {
    fs::path candidate(path.string() + (n == 1 ? std::string(".local") : fmt::format(".local-{}", n)));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)) && !taken(candidate)) return candidate;
  }
  return std::nullopt;
}

// Opens up a gained folder only where other has a real folder at the same path. With data gained
// and holding a and b, the result is "data/a" and "data/b" if other has a folder data, and "data"
// if it does not. A folder that cannot be read, or a list over the limit, gives no value instead
// of a partial list.
std::optional<std::vector<std::string>> gained_against(const fs::path& dir, std::span<const std::string> gained,
                                                       const fs::path& other) {
  constexpr std::size_t kMaxGained = 200000;
  std::vector<std::string> out;
  // A stack filled backwards, so entries come off in the order given, and the sorted contents of
  // an opened folder follow in its place.
  std::vector<std::string> pending(gained.rbegin(), gained.rend());
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    const bool both_folders = fs::is_directory(fs::symlink_status(dir / rel, ec)) &&
                              fs::is_directory(fs::symlink_status(other / rel, ec));
    if (!both_folders) {
      out.push_back(rel);
      continue;
    }
    std::vector<std::string> inner;
    for (fs::directory_iterator it(dir / rel, ec), end; !ec && it != end; it.increment(ec))
      inner.push_back((fs::path(rel) / it->path().filename()).string());
    if (ec || out.size() + pending.size() + inner.size() > kMaxGained) return std::nullopt;
    std::sort(inner.begin(), inner.end());
    pending.insert(pending.end(), inner.rbegin(), inner.rend());
  }
  return out;
}

// Finds the highest path that stands in the way. For "a/b/c" the path itself clashes when other
// has it; but when other's a is a plain file the result is "a", since nothing below it could exist
// beside that file. The loop climbs, so the last match is the topmost.
std::optional<std::string> clash_of(const std::string& rel, const fs::path& other) {
  std::optional<std::string> clash;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(other / rel, ec))) clash = rel;
  for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path()) {
    const fs::file_status status = fs::symlink_status(other / up, ec);
    if (fs::exists(status) && !fs::is_directory(status)) clash = up.string();
  }
  return clash;
}

// With apart "/s/notes.local", clash "notes" and rel "notes/x.md" the entry goes to
// "/s/notes.local/x.md".
fs::path kept_apart_path(const fs::path& apart, const std::string& rel, const std::string& clash) {
  return rel == clash ? apart : apart / fs::path(rel).lexically_relative(clash);
}

// Moves the gained entries that stand where the new version puts something, and returns one line
// of text per move. No value means that the update must not go on; entries moved before the
// failure keep their new names.
std::optional<std::vector<std::string>> move_colliding_gained(const fs::path& dir, std::span<const std::string> gained,
                                               const fs::path& hub_skill_dir, std::string_view name,
                                               std::string_view caller) {
  std::vector<std::string> lines;
  const std::vector<std::string> excludes = skill_copy_excludes(hub_skill_dir);
  // Unfolded first, so that only the clashing entries inside a shared folder move, not the whole
  // folder.
  const std::optional<std::vector<std::string>> met = gained_against(dir, gained, hub_skill_dir);
  if (!met) {
    log_warn("skills", fmt::format("{}: cannot list what {} gained", caller, name));
    return std::nullopt;
  }
  // The free name chosen for each clashing path, shared by what is gained below it.
  std::map<std::string, std::optional<fs::path>> apart;
  for (const std::string& rel : *met) {
    std::error_code ec;
    // Where the hub's copy puts nothing (left out at any depth) nothing collides.
    bool left_out = false;
    // Each part of the path is tested, matching the copy, which does not enter an excluded folder.
    for (const fs::path& part : fs::path(rel))
      left_out = left_out || std::find(excludes.begin(), excludes.end(), part.string()) != excludes.end();
    if (left_out) continue;
    const std::optional<std::string> clash = clash_of(rel, hub_skill_dir);
    if (!clash) continue;
    const fs::path from = dir / rel;
    // Two entries below one clashing path have to share a name: without the map the second would
    // find notes.local on disk and go to notes.local-2.
    auto chosen = apart.find(*clash);
    if (chosen == apart.end()) {
      chosen = apart.emplace(*clash, free_local_name(dir / *clash, [&](const fs::path& candidate) {
        std::error_code hub_ec;
        // A name has to be free in the hub as well, or the copy could replace the entry just kept
        // apart.
        return fs::exists(fs::symlink_status(hub_skill_dir / candidate.lexically_relative(dir), hub_ec));
      })).first;
    }
    const std::optional<fs::path> to = chosen->second ? std::optional(kept_apart_path(*chosen->second, rel, *clash))
                                                      : std::nullopt;
    if (to) fs::create_directories(to->parent_path(), ec);
    if (to && !ec) fs::rename(from, *to, ec);
    if (!to || ec) {
      // Left where it is, it is replaced by the new version's file: the
      // update leaves the copy as it is instead.
      log_warn("skills", fmt::format("{}: cannot keep {} of {} apart from the new version's: {}", caller, rel, name,
                                     to ? ec.message() : "no free name"));
      return std::nullopt;
    }
    const std::string kept = to->lexically_relative(dir).string();
    log_info("skills", fmt::format("{}: kept {} of {} as {} — the new version has a file of that name", caller, rel,
                                   name, kept));
    lines.push_back(fmt::format("Kept \"{}\" of \"{}\" as \"{}\": the new version has a file of that name.\n",
                                rel, name, kept));
  }
  return lines;
}

// With metadata.json gone the installed version reads as none, which differs from the hub's, so
// the next pass tries the update again. Otherwise a failed update that had already copied the new
// file would look current.
void forget_installed_version(const fs::path& installed_dir) {
  fs::path file = installed_dir / "metadata.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  if (!fs::remove(file, ec) && ec)
    log_warn("skills", fmt::format("check_and_update_skill_versions: failed to remove {} for "
                                   "retry: {}",
                                   file.string(), ec.message()));
}

namespace {

// Whether the installed copy of `name` needs the hub's, with the log line.
bool needs_update(const fs::path& hub_dir, const fs::path& installed_dir, const std::string& name) {
  // Any difference counts, not only a newer hub: 1.3 installed and 1.2 in the hub is an update
  // too. A hub copy with no readable version is not used.
  std::optional<std::string> bundled = read_skill_version(hub_dir / "metadata.json");
  std::optional<std::string> current = read_skill_version(installed_dir / "metadata.json");
  if (!bundled || bundled == current) return false;
  log_info("skills",
           fmt::format("check_and_update_skill_versions: {} needs update (bundled={} installed={})",
                       name, version_text(bundled), version_text(current)));
  return true;
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool has_package_json(const fs::path& skill_dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(skill_dir / "scripts" / "package.json", ec));
}

// Whether the installed copy of `name` at `target` is the application's to
// replace with `hub_dir`, and may run what the replacement needs. Logged
// when it is not.
std::optional<CopyOrigin> replaceable_copy(const HubUpdatePlaces& places, const fs::path& hub_dir,
                                           const fs::path& target, const std::string& name) {
  const fs::path versions[] = {places.previous_hub / name, hub_dir};
  const CopyClaim claim = check_skill_copy(places.home, target, name, versions, "check_and_update_skill_versions");
  // Tested before the origin, so a copy altered here is kept even if the claim names one.
  if (claim.changed) {
    log_warn("skills", fmt::format("check_and_update_skill_versions: {} was changed here ({}); not updated",
                                   target.string(), claim.why_not));
    return std::nullopt;
  }
  if (!claim.origin) {
    log_warn("skills", fmt::format("check_and_update_skill_versions: leaving {} alone — {}", target.string(),
                                   claim.why_not));
    return std::nullopt;
  }
  // Concerns the hub's version, the one whose dependencies would be installed; without a
  // package.json there, no such permission is needed.
  if (has_package_json(hub_dir) && !may_run_scripts_unattended(name, *claim.origin)) {
    log_warn("skills", fmt::format("check_and_update_skill_versions: {} not updated — its dependency install "
                                   "runs unattended only for skills this application installed",
                                   name));
    return std::nullopt;
  }
  return claim.origin;
}

}  // namespace

// Replaces one copy under a recorded operation and returns true only when files and dependencies
// both went in. The returns before the copy begins leave the application's own files in place; a
// later failure is settled as well, unless the application is quitting.
bool update_recorded(std::string_view home, const fs::path& hub_dir, const fs::path& target, const std::string& name,
                     CopyOrigin origin) {
  const std::optional<SkillCopyRecord> earlier = find_skill_copy(home, target);
  // Without a recorded list own is empty, and the update removes nothing before it copies.
  const CopyFiles own = earlier && earlier->files ? *earlier->files : CopyFiles{};
  // Gained files the new version has a file in place of are kept apart
  // first: once the update has begun, every file at a path of the new
  // version is the update's own (a run picked up again writes it anew).
  std::optional<std::vector<std::string>> gained = gained_entries(target, own);
  if (!gained || !move_colliding_gained(target, *gained, hub_dir, name, "check_and_update_skill_versions")) {
    log_warn("skills", fmt::format("check_and_update_skill_versions: {} not updated — what it gained could not be "
                                   "kept apart from the new version's files",
                                   name));
    return false;
  }
  const std::string run = new_skill_run();
  const SkillOp op = new_skill_op(target, name, SkillOpKind::update, run);
  // Has to come before the first file is replaced, or an interrupted update would leave no record
  // for recovery to find.
  if (Result<void> begun = begin_skill_ops(home, std::span(&op, 1)); !begun) {
    log_error("skills", fmt::format("check_and_update_skill_versions: {} not updated — {}", name, begun.error()));
    return false;
  }
  std::vector<std::string> copied;
  Result<void> r = update_installed_skill(hub_dir, target, name, {std::string(home), target, run}, own, copied);
  // A dependency install the quit refused or ended is run whole at the next start.
  if (!r && leave_if_quitting(home, op)) return false;
  if (!r) {
    log_error("skills", fmt::format("check_and_update_skill_versions: failed to update {}: {}", name, r.error()));
    forget_installed_version(target);
  }
  // What the folder holds now is what this application left there, also
  // after a failure, so that the next pass still finds it ours to retry.
  settle_in_place(home, target, name, origin, copied);
  return static_cast<bool>(r);
}

// Walks the hub, so installed skills the hub does not have are never considered. Ownership is
// checked only for a copy whose version differs, which keeps its warnings away from current
// copies. A skill that fails is logged and the walk goes on; a listing that breaks off still
// returns the names updated so far.
std::vector<std::string> update_skills_from_hub(const HubUpdatePlaces& places,
                                                const std::function<bool(std::string_view)>& busy) {
  std::vector<std::string> updated;
  std::error_code ec;
  fs::directory_iterator it(places.hub, ec);
  if (ec) {
    log_error("skills", fmt::format("check_and_update_skill_versions: read_dir error: {}", ec.message()));
    return updated;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_real_folder(it->path())) continue;
    std::string name = it->path().filename().string();
    if (is_deprecated_skill_name(name)) {
      log_info("skills", fmt::format("check_and_update_skill_versions: skipping deprecated skill {}", name));
      continue;
    }
    if (Result<void> valid = validate_skill_name(name); !valid) {
      log_warn("skills", fmt::format("check_and_update_skill_versions: skipping {}: {}", name, valid.error()));
      continue;
    }
    if (busy(name)) {
      log_info("skills", fmt::format("check_and_update_skill_versions: skipping {} - install in progress", name));
      continue;
    }
    const fs::path target = places.installed / name;
    std::error_code type_ec;
    const fs::file_status there = fs::symlink_status(target, type_ec);
    // An update pass does not install: a skill with no copy here is passed over.
    if (!fs::exists(there)) continue;
    // A link is let through here and left for replaceable_copy to judge.
    if (!fs::is_directory(there) && !fs::is_symlink(there)) {
      // Not a skill folder at all, whatever versions it would seem to have.
      log_warn("skills", fmt::format("check_and_update_skill_versions: leaving {} alone — it is {}",
                                     target.string(), entry_kind_text(there)));
      continue;
    }
    if (!needs_update(it->path(), target, name)) continue;
    std::optional<CopyOrigin> origin = replaceable_copy(places, it->path(), target, name);
    if (!origin) continue;
    if (update_recorded(places.home, it->path(), target, name, *origin)) updated.push_back(name);
  }
  return updated;
}

namespace commands {

Result<ordered_json> check_and_update_skill_versions(CommandContext& ctx) {
  log_info("skills", "check_and_update_skill_versions: entry");
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub) return Err(hub.error());
  // An update, install or registration that was stopped half way is picked
  // up first: an update is run again, the others are rolled back.
  recover_skill_operations(env->home, ctx.app_ptr(), std::nullopt);
  const HubUpdatePlaces places{env->home, *hub, previous_skill_hub_dir(env->home),
                                installed_skills_base(env->home)};
  auto slot = ctx.state<SkillProcessHandle>().slot;
  // The slot is locked only while one name is compared, so an install or a cancel can take it
  // while a skill is being updated.
  std::vector<std::string> updated = update_skills_from_hub(places, [&](std::string_view name) {
    auto running = slot->lock();
    return running->has_value() && (*running)->skill_name == name;
  });
  log_info("skills", fmt::format("check_and_update_skill_versions: updated {} skills: {}",
                                 updated.size(), quoted_name_list(updated)));
  ordered_json answer = ordered_json::array();
  for (const std::string& name : updated) answer.push_back(name);
  return answer;
}

}  // namespace commands

}  // namespace mossling
