#pragma once
// Which skill folders this application put in place from the hub, what they
// held when it last finished with them, and which changes to skill folders
// it has under way. Work that changes or removes a copy (the hourly version
// update, registration, the deprecated-skill clean-up, an install over an
// earlier copy) does so only while both still hold: a folder the user wrote
// (or linked) under a hub skill's name, or a copy the user or a skill has
// added files to since, is the user's and is never touched. The records live
// in a file of their own, <home>/.mossling/skill-installs.json, outside
// every skill folder (a skill cannot claim to be ours by what it ships),
// keyed by the copy's folder (its real parent folder and its own name):
//
//   {"copies": {"/home/u/.tidewell/skills/notes":
//                {"skill": "notes", "origin": "installed", "contents": "<digest>",
//                 "install_script": "<the install.sh that set it up>" (or null)}},
//    "operations": {...}}   (skill_operations.hpp)
//
// "contents" is a digest of the folder's entries (names, kinds, sizes and
// modification times of files, link targets), scripts/node_modules left out;
// records written before it was kept have none. The file is only ever ours:
// a link in its place is neither read nor written through. It is replaced
// whole on every change (written atomically); one that cannot be read counts
// as holding no records.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
struct CopySetUp {
  bool known = false;
  std::optional<std::string> install_script;
};

struct SkillCopyRecord {
  std::string skill;
  CopyOrigin origin = CopyOrigin::installed;
  // What the folder held when recorded; none in a record from before.
  std::optional<std::string> contents;
  CopySetUp set_up;
};

std::filesystem::path skill_install_records_path(std::string_view home);

// The key of a folder in the records: its parent's real path and its own
// name, so that two spellings of one folder (a workspace reached through a
// link) are one copy.
std::string skill_record_key(const std::filesystem::path& dir);

// The digest of what `dir` (a real folder) holds now, scripts/node_modules
// left out and links not followed; nothing when it cannot be read whole or
// holds more entries than a skill copy ever should.
std::optional<std::string> skill_copy_contents(const std::filesystem::path& dir);

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const std::filesystem::path& dir);

// Records `dir` as a copy of `skill` holding what it holds now (call it once
// the install, update or registration has finished with the folder), keeping
// what an earlier record knew of its set-up; a failure is logged (the copy then
// counts as the user's until it is recorded).
void record_skill_copy(std::string_view home, const std::filesystem::path& dir, std::string_view skill,
                       CopyOrigin origin);

// Drops the record of `dir`, if any (the folder was removed).
void forget_skill_copy(std::string_view home, const std::filesystem::path& dir);

// The record of `dir` as it holds now, for writing into the records:
// nothing (logged) when the folder cannot be listed.
std::optional<json> copy_record_json(const std::filesystem::path& dir, std::string_view skill, CopyOrigin origin,
                                     const CopySetUp& set_up);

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
