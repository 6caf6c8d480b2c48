#pragma once
// Which skill folders this application put in place from the hub, which of
// their files it wrote, and which changes to skill folders it has under way.
// Only the files it copied from the hub are the application's; whatever an
// install.sh or the skill itself writes into the copy later (a cache, a
// log, its state) is gained, and a gained file never makes the copy anyone
// else's. A copy is the application's while every file it copied is still
// there with the content it recorded; one whose own files were changed or
// removed is the user's changed copy (skill_ownership.hpp). The records live
// in a file of their own, <home>/.mossling/skill-installs.json, outside
// every skill folder (a skill cannot claim to be ours by what it ships),
// keyed by the copy's folder (its real parent folder and its own name):
//
//   {"copies": {"/home/u/.tidewell/skills/notes":
//                {"skill": "notes", "origin": "installed",
//                 "files": {"SKILL.md": "<content digest>", "scripts/run.js": "<content digest>"},
//                 "install_script_file": "<digest>" (or "install_script": null)}},
//    "operations": {...}}   (skill_operations.hpp)
//
// Earlier builds kept "contents", one digest of the folder's whole listing
// (names, sizes and modification times), and the install.sh inline as
// "install_script": such a record is moved to this form when its copy is
// next looked at (skill_ownership.hpp). The install.sh that set a copy up is
// kept in a file of its own, <home>/.mossling/skill-install-scripts/<digest>,
// one for every copy that shares it and removed once no record names it. The
// records file is only ever ours: a link in its place is neither read nor
// written through, and one that cannot be read (no permission, an I/O error)
// is never written over. It is replaced whole on every change (written
// atomically). An empty one holds no records; one that is not records at all
// is set aside as skill-installs.json.damaged-<time> and the program goes on
// without records (the next skill operation's output says so once).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

enum class CopyOrigin {
  // Installed or registered from the hub by this application.
  installed,
  // Found to hold exactly a hub version's files (a copy from before the
  // records were kept) and taken on by the version update.
  adopted,
};

// The install.sh that set a copy up, kept because installed copies keep no
// scaffolding: run again when a reinstall over the copy is cancelled or
// fails. Known to be none for a copy installed without one or registered
// (setup deferred); unknown in records from before it was kept.
// The largest install.sh kept for a copy; a bigger one is not kept.
inline constexpr std::uint64_t kMaxKeptInstallScriptBytes = 256 << 10;

struct CopySetUp {
  bool known = false;
  std::optional<std::string> install_script;
};

// The files the application copied into a copy: path below the copy ->
// digest of the content recorded for it.
using CopyFiles = std::map<std::string, std::string>;

struct SkillCopyRecord {
  std::string skill;
  CopyOrigin origin = CopyOrigin::installed;
  // The files it copied; none in a record of an earlier build.
  std::optional<CopyFiles> files;
  // An earlier build's digest of the whole folder; none in this form.
  std::optional<std::string> contents;
  CopySetUp set_up;
};

std::filesystem::path skill_install_records_path(std::string_view home);

// The key of a folder in the records: its parent's real path and its own
// name, so that two spellings of one folder (a workspace reached through a
// link) are one copy.
std::string skill_record_key(const std::filesystem::path& dir);

// An earlier build's digest of what `dir` (a real folder) holds now: its
// listing with sizes and modification times, scripts/node_modules left out
// and links not followed; nothing when it cannot be read whole or holds more
// entries than a skill copy ever should.
std::optional<std::string> skill_copy_contents(const std::filesystem::path& dir);

// The digest of a regular file's content (never through a link); nothing
// when it is not one, cannot be read, or is larger than `budget` allows (the
// bytes read are taken from it).
std::optional<std::string> file_content_digest(const std::filesystem::path& file, std::uint64_t& budget);

// The paths below `dir` of every regular file it holds, scripts/node_modules
// left out, links not followed; nothing when it cannot be listed whole.
std::optional<std::vector<std::string>> files_below(const std::filesystem::path& dir);

// The content digests of the files `rels` below `dir` that are regular
// files there now (the others are left out); nothing (logged) when one
// cannot be read.
std::optional<CopyFiles> copy_files_of(const std::filesystem::path& dir, std::span<const std::string> rels);

// How the files of `dir` stand against the ones the application copied:
// the first one changed or removed (its path), or nothing when all are as
// recorded. Gained files are not looked at.
struct OwnFilesCheck {
  bool same = false;
  std::string first_changed;
  bool removed = false;
};
OwnFilesCheck check_own_files(const std::filesystem::path& dir, const CopyFiles& files);

// The entries of `dir` that are neither a file the application copied
// (`files`) nor a folder holding one, nor scripts/node_modules: the topmost
// of each gained part (a gained folder is one entry). Nothing when `dir`
// cannot be listed whole.
std::optional<std::vector<std::string>> gained_entries(const std::filesystem::path& dir, const CopyFiles& files);

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const std::filesystem::path& dir);

// Records `dir` as a copy of `skill` whose own files are `files` (or, when
// not given, every file it holds now), keeping what an earlier record knew of
// its set-up; a failure is logged.
void record_skill_copy(std::string_view home, const std::filesystem::path& dir, std::string_view skill,
                       CopyOrigin origin);
void record_skill_copy(std::string_view home, const std::filesystem::path& dir, std::string_view skill,
                       CopyOrigin origin, const CopyFiles& files);

// Drops the record of `dir`, if any (the folder was removed).
void forget_skill_copy(std::string_view home, const std::filesystem::path& dir);

// The record of a copy, for writing into the records.
json copy_record_json(std::string_view skill, CopyOrigin origin, const CopyFiles& files, const CopySetUp& set_up);

// The record of `dir` once an operation has finished with it: its own
// files are those of its `earlier` record that are still there and those
// the operation copied (`copied`), each with the content it has now;
// nothing (logged) when one cannot be read.
std::optional<json> settled_copy_json(const std::filesystem::path& dir, std::string_view skill, CopyOrigin origin,
                                      const std::optional<SkillCopyRecord>& earlier,
                                      std::span<const std::string> copied, const CopySetUp& set_up);

// Said once, in the output of the next skill operation, after damaged
// records were set aside: the line to show (ending in a line feed), or
// nothing when there is none (or it was said already).
std::optional<std::string> take_damaged_records_notice();

// The whole records file, {"copies": {...}, "operations": {...}} (both
// objects always there), read and changed under one lock shared by every
// writer in this program. `edit` changes it and answers whether to write
// it back. Error: why it could not be written ("{path}: {cause}"); a file
// that cannot be read is left as it is and not written over (logged).
Result<void> edit_skill_records(std::string_view home, const std::function<bool(json& records)>& edit);

// The records as they are now (the same shape).
json read_skill_records(std::string_view home);

// Whether the records file can be written: it is missing, or a regular file
// (never a link) that reads as records. Error: "{path}: it is a link",
// "{path}: not a records file" and the like.
Result<void> check_skill_records_writable(std::string_view home);

}  // namespace mossling
