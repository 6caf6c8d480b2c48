#pragma once
// The skills the gateway has ready to use, as `tidewell skills list` prints
// them, with display name, icon and version from the catalogue index
// (master-metadata.json). Workspace skills and developer-only skills are left
// out; the listing never fails, it only gets shorter.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace mossling {

inline constexpr const char* kSkillsListLine = "tidewell skills list 2>&1";

// One value of master-metadata.json.
struct MasterSkillMetadataEntry {
  std::optional<std::string> display_name;
  std::optional<std::string> icon;
  std::optional<std::string> version;
  std::optional<bool> dev_only;
};

using MasterSkillMetadata = std::map<std::string, MasterSkillMetadataEntry>;

// A JSON object of entries. A key given twice inside one entry (or a wrong
// type) makes the whole file invalid; a skill given twice keeps its later entry.
Result<MasterSkillMetadata> parse_master_skill_metadata(std::string_view text);

// The first candidate that is a regular file and parses, in order; an empty
// map when none does (each one that fails is logged).
MasterSkillMetadata load_master_skill_metadata(
    const std::vector<std::filesystem::path>& candidates);

// One ready skill as the interface gets it.
struct ReadySkillEntry {
  std::string name;
  std::optional<std::string> display_name;  // only when it differs from name
  std::string icon;
  std::string description;
  std::string version;
  std::string entrypoint;  // the Source cell, e.g. "tidewell-bundled"

  bool operator==(const ReadySkillEntry&) const = default;
};

// {"name","display_name"?,"icon","dev_only":false,"description","status":"ready",
//  "version","config_path":"","entrypoint","error":""}.
ordered_json ready_skill_entry_json(const ReadySkillEntry& entry);

// The ready rows of the gateway's table, in table order (see the .cpp for
// how rows, wrapped descriptions and the index lookup are read).
std::vector<ReadySkillEntry> parse_skills_table(std::string_view output,
                                                const MasterSkillMetadata& metadata);

// The Skill cell without its leading icon: everything before the first
// ASCII letter, digit, "-" or "_" dropped; the whole cell when nothing is left.
std::string clean_skill_name(std::string_view cell);

// The index entry of a skill: its lower-cased name exactly, else the longest
// key that begins with it or that it begins with.
const MasterSkillMetadataEntry* find_master_entry(const MasterSkillMetadata& metadata,
                                                  std::string_view name);

namespace commands {
// No arguments; a JSON array of ReadySkillEntry, [] when the line fails.
Result<ordered_json> list_skills(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
