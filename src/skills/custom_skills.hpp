#pragma once
// The skill folders the skills screen shows: the hub's skills together with
// the installed ones (list_custom_skills), and the skills in one agent's
// workspace (list_agent_skills). Both answer records sorted by folder name
// and never fail: whatever goes wrong is logged and gives an empty list.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "skills/skill_metadata.hpp"

namespace mossling {

// One skill folder as the interface shows it.
struct CustomSkillInfo {
  std::string name;         // from SKILL.md; agent skills may fall back to dir_name
  std::string dir_name;     // the folder's own name
  std::string description;  // from SKILL.md, else empty
  std::string source;       // "mossling", "user" (or "agent" while being built)
  std::string install_status;  // "installed" or "available"
  bool has_install_script = false;
  bool has_uninstall_script = false;
  std::optional<SkillMetadata> metadata;  // absent when missing or invalid
};

// {"name","dir_name","description","source","install_status",
//  "has_install_script","has_uninstall_script","metadata"}.
ordered_json custom_skill_info_json(const CustomSkillInfo& info);
ordered_json custom_skill_list_json(const std::vector<CustomSkillInfo>& skills);

// The record of the folder `path` (named `dir_name`), "installed" when
// `compare_dir`/<dir_name> is a folder. Nothing for a non-folder, a missing
// or unreadable SKILL.md or an empty front-matter name, except that with
// source "agent" a missing SKILL.md or empty name falls back to the folder name.
std::optional<CustomSkillInfo> build_custom_skill_info(const std::filesystem::path& path,
                                                       const std::string& dir_name,
                                                       const std::filesystem::path& compare_dir,
                                                       std::string_view source);

// The hub pass (when there is a hub), then the installed pass, sorted by
// dir_name byte for byte; whose an installed skill is follows
// is_mossling_managed_skill with the install records of `home`. A folder
// that exists but cannot be listed fails the whole collection with
// "read_dir {}: {}".
Result<std::vector<CustomSkillInfo>> collect_custom_skills(
    std::string_view home, const std::optional<std::filesystem::path>& hub_dir,
    const std::filesystem::path& installed);

namespace commands {
Result<ordered_json> list_custom_skills(CommandContext& ctx);
Result<ordered_json> list_agent_skills(CommandContext& ctx);  // agentId
}  // namespace commands

}  // namespace mossling
