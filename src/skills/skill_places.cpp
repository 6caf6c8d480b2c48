/*
 * Builds the skill folder paths from a home folder and decides whether a skill found in a folder
 * belongs to the application. The path helpers only join names, while resolve_skills_dir takes the
 * home from the environment and requires the hub to exist. For ownership, an author named in the
 * metadata settles the answer alone; the install records are consulted only when there is none.
 */
#include "skills/skill_places.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "skills/skill_metadata.hpp"
#include "skills/skill_ownership.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  // The match is exact and case-sensitive, which is why SCAFFOLDING_NAMES lists both "setup.md"
  // and "SETUP.md"; "Setup.md" would not match.
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool is_scaffolding_name(std::string_view name) { return listed(SCAFFOLDING_NAMES, name); }
bool is_deprecated_skill_name(std::string_view name) {
  return listed(DEPRECATED_SKILL_NAMES, name);
}

fs::path skill_hub_dir(std::string_view home) {
  return fs::path(home) / ".mossling" / "skill-hub";
}

fs::path previous_skill_hub_dir(std::string_view home) {
  return skill_hub_dir(home).parent_path() / kPreviousSkillHubName;
}

Result<fs::path> resolve_skills_dir() {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(fmt::format("Env::from_process: {}", env.error()));
  fs::path hub = skill_hub_dir(env->home);
  std::error_code ec;
  // With the error code overload a missing or unreadable hub gives false instead of throwing, so
  // both cases end in the error below.
  if (fs::is_directory(hub, ec)) {
    log_info("skills", fmt::format("resolve_skills_dir: resolved to skill hub={}", hub.string()));
    return hub;
  }
  log_error("skills",
            "resolve_skills_dir: cannot locate skills/ directory (skill hub not synced?)");
  return Err(
      "Cannot locate skills/ directory — skill hub not synced yet. Try restarting the app.");
}

fs::path installed_skills_base(std::string_view home) {
  fs::path base = fs::path(home) / ".tidewell" / "skills";
  log_info("skills", fmt::format("installed_skills_base: path={}", base.string()));
  return base;
}

bool is_mossling_managed_skill(std::string_view home, const fs::path& dir) {
  fs::path file = dir / "metadata.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    log_warn("skills",
             "is_mossling_managed_skill: no metadata.json — skipping (no author to verify)");
    return false;
  }
  Result<std::string> text = read_skill_file(file);
  if (!text) {
    log_warn("skills", fmt::format("is_mossling_managed_skill: failed to read metadata: {} — "
                                   "skipping",
                                   text.error()));
    return false;
  }
  Result<SkillMetadata> metadata = parse_skill_metadata(*text);
  if (!metadata) {
    log_warn("skills", fmt::format("is_mossling_managed_skill: failed to parse metadata: {} — "
                                   "skipping",
                                   metadata.error()));
    return false;
  }
  if (!metadata->author) {
    // The one ownership rule (skill_ownership.hpp): a record counts only
    // while the folder still holds what it lists.
    const std::string name = dir.filename().string();
    // The folder name selects the hub versions to compare with, so `dir` must end in the skill's
    // name. copy_is_ours is used rather than check_skill_copy because this question must not write
    // or drop records. A hub folder that does not exist is simply passed over there.
    if (copy_is_ours(home, dir, hub_versions_of(home, skill_hub_dir(home), name))) {
      log_warn("skills",
               "is_mossling_managed_skill: no author field, treating as mossling-managed (this application "
               "recorded installing it)");
      return true;
    }
    log_warn("skills",
             "is_mossling_managed_skill: no author field and not a copy this application installed as it is now — "
             "treating it as the user's");
    return false;
  }
  return *metadata->author == "mossling";
}

}  // namespace mossling
