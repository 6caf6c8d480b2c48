#pragma once
// Where skills live and which of them belong to the application.
//
// A skill is a folder; its folder name is its identity in all three places:
//   the skill hub        <home>/.mossling/skill-hub/<name>   (the catalogue copy,
//                        replaced whole by each hub sync; master-metadata.json beside)
//   installed skills     <home>/.tidewell/skills/<name>      (shared by all agents)
//   an agent's skills    <workspace>/skills/<name>
// TIDEWELL_STATE_DIR plays no part in any of them.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// Entries that serve installation only: kept in the hub copy, left out of
// (and removed from) installed copies by updates and registration.
inline constexpr std::array<std::string_view, 5> SCAFFOLDING_NAMES = {
    "install.sh", "setup.md", "SETUP.md", "uninstall.sh", "tests"};

// Skills the application no longer ships; compared byte for byte with
// folder names.
inline constexpr std::array<std::string_view, 3> DEPRECATED_SKILL_NAMES = {
    "google-calendar", "memory", "reddit"};

bool is_scaffolding_name(std::string_view name);
bool is_deprecated_skill_name(std::string_view name);

// <home>/.mossling/skill-hub; no file-system access.
std::filesystem::path skill_hub_dir(std::string_view home);

// The hub a sync replaced, kept beside the hub until the next sync:
// <home>/.mossling/.skill-hub-previous.
inline constexpr std::string_view kPreviousSkillHubName = ".skill-hub-previous";
std::filesystem::path previous_skill_hub_dir(std::string_view home);

// The hub folder when it exists as a folder (links followed). Errors:
// "Env::from_process: " + the environment's error, and "Cannot locate
// skills/ directory — skill hub not synced yet. Try restarting the app.".
Result<std::filesystem::path> resolve_skills_dir();

// <home>/.tidewell/skills (logged); never fails.
std::filesystem::path installed_skills_base(std::string_view home);

// Whether the skill in `dir` is the application's own: its metadata.json
// names the author "mossling" exactly, or names no author at all and the
// folder is the application's copy by the rule every change to a skill folder
// follows (skill_ownership.hpp, with the install records of `home`: recorded
// and still holding what the record lists). No or unreadable metadata: false.
bool is_mossling_managed_skill(std::string_view home, const std::filesystem::path& dir);

}  // namespace mossling
