#pragma once
// Which skill folders this application put in place from the hub. The hourly
// version update replaces only those, so a skill the user wrote (or linked)
// under the same name as a hub skill is never touched. The records live in a
// file of their own, <home>/.mossling/skill-installs.json, outside every
// skill folder (a skill cannot claim to be ours by what it ships), keyed by
// the copy's folder:
//
//   {"copies": {"/home/u/.tidewell/skills/notes": {"skill": "notes", "origin": "installed"}}}
//
// The file is replaced whole on every change (written atomically); one that
// cannot be read counts as holding no records.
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
};

std::filesystem::path skill_install_records_path(std::string_view home);

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const std::filesystem::path& dir);

// Records `dir` as a copy of `skill`; a failure is logged (the copy then
// counts as the user's until it is recorded).
void record_skill_copy(std::string_view home, const std::filesystem::path& dir, std::string_view skill,
                       CopyOrigin origin);

// Drops the record of `dir`, if any (the folder was removed).
void forget_skill_copy(std::string_view home, const std::filesystem::path& dir);

}  // namespace mossling
