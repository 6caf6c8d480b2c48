#pragma once
// The two files the application reads in a skill folder: metadata.json
// (SkillMetadata, strict) and the front matter of SKILL.md.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// An operating-system permission a skill needs; the check command's exit
// code 0 means granted.
struct SkillPermission {
  std::string id;
  std::string label;
  std::string check_command;
  std::optional<std::string> settings_url;
  std::optional<std::string> tcc_service;
  std::optional<std::string> target_bundle_id;

  bool operator==(const SkillPermission&) const = default;
};

// The command whose exit code 0 means the skill is ready to use.
struct ReadinessCheck {
  std::string command;
  std::optional<std::string> label;

  bool operator==(const ReadinessCheck&) const = default;
};

// metadata.json. Every field is optional; the backend itself uses only
// version, author and exclude, the interface gets all of it.
struct SkillMetadata {
  std::optional<std::string> display_name;
  std::optional<std::string> icon;
  std::optional<std::string> version;
  std::optional<std::string> category;
  std::optional<std::string> author;
  std::optional<bool> dev_only;
  std::optional<bool> agent_only;
  std::optional<std::vector<std::string>> whitelist;
  std::optional<std::vector<SkillPermission>> permissions;
  std::optional<ReadinessCheck> readiness_check;
  std::optional<std::vector<std::string>> exclude;

  bool operator==(const SkillMetadata&) const = default;
};

// Strict JSON holding one object. A missing or null key leaves its field
// absent and unknown keys are ignored; a key given twice (in the object or
// in one of its records), a value of the wrong type or a missing required
// key of a record makes the whole text invalid.
Result<SkillMetadata> parse_skill_metadata(std::string_view text);

// The most a skill file the application reads (SKILL.md, metadata.json)
// may hold.
inline constexpr std::uint64_t kMaxSkillFileBytes = 1 << 20;

// A skill file as UTF-8 text. Skill folders come from the hub or from the
// user, so the file may be anything: only a regular file is read (a named
// pipe or a device is refused without waiting), and at most
// kMaxSkillFileBytes of it.
Result<std::string> read_skill_file(const std::filesystem::path& file);

// The file read with read_skill_file and parsed; the error is the reader's
// or the parser's text.
Result<SkillMetadata> read_skill_metadata(const std::filesystem::path& file);

// Every key in declaration order, absent values as null (records too).
ordered_json skill_metadata_json(const SkillMetadata& metadata);

// What SKILL.md says about itself; empty texts when it says nothing.
struct SkillFrontMatter {
  std::string name;
  std::string description;

  bool operator==(const SkillFrontMatter&) const = default;
};

// The "name:" and "description:" lines between a first line "---" and the
// next "---" (or the end of the text). Lines are trimmed and may end in CR;
// a later line with the same key wins; quotes are kept as written.
SkillFrontMatter parse_skill_front_matter(std::string_view text);

}  // namespace mossling
