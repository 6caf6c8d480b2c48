#pragma once
// Which skill folders this application put in place from the hub, and what
// they held when it last finished with them. Work that changes or removes a
// copy (the hourly version update, registration, the deprecated-skill
// clean-up, an install over an earlier copy) does so only while both still
// hold: a folder the user wrote (or linked) under a hub skill's name, or a
// copy the user or a skill has added files to since, is the user's and is
// never touched. The records live in a file of their own,
// <home>/.mossling/skill-installs.json, outside every skill folder (a skill
// cannot claim to be ours by what it ships), keyed by the copy's folder:
//
//   {"copies": {"/home/u/.tidewell/skills/notes":
//                {"skill": "notes", "origin": "installed", "contents": "<digest>"}}}
//
// "contents" is a digest of the folder's entries (names, kinds, sizes and
// modification times of files, link targets), scripts/node_modules left out;
// records written before it was kept have none. The file is replaced whole on
// every change (written atomically); one that cannot be read counts as
// holding no records.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mossling {

enum class CopyOrigin {
  // Installed or registered from the hub by this application.
  installed,
  // Found to hold exactly a hub version's files (a copy from before the
  // records were kept) and taken on by the version update.
  adopted,
};

struct SkillCopyRecord {
  std::string skill;
  CopyOrigin origin = CopyOrigin::installed;
  // What the folder held when recorded; none in a record from before.
  std::optional<std::string> contents;
};

std::filesystem::path skill_install_records_path(std::string_view home);

// The digest of what `dir` (a real folder) holds now, scripts/node_modules
// left out and links not followed; nothing when it cannot be read whole or
// holds more entries than a skill copy ever should.
std::optional<std::string> skill_copy_contents(const std::filesystem::path& dir);

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const std::filesystem::path& dir);

// Records `dir` as a copy of `skill` holding what it holds now (call it once
// the install, update or registration has finished with the folder); a
// failure is logged (the copy then counts as the user's until it is
// recorded).
void record_skill_copy(std::string_view home, const std::filesystem::path& dir, std::string_view skill,
                       CopyOrigin origin);

// Drops the record of `dir`, if any (the folder was removed).
void forget_skill_copy(std::string_view home, const std::filesystem::path& dir);

}  // namespace mossling
