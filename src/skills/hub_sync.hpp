#pragma once
// Keeping the skills on the machine in step with the vendor's catalogue:
// sync_skill_hub replaces the skill hub with the account service's snapshot
// (a gzip-compressed tar whose one top-level folder holds the hub), and
// cleanup_deprecated_skills removes the application's own deprecated skills
// from the installed skills folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

// What a skill snapshot may cost: the download, its unpacked contents and its
// number of members. A snapshot past any of them is refused and the hub
// stays as it was. Its time is Timing::skill_hub_sync_limit.
struct SkillHubLimits {
  std::uint64_t max_download_bytes = 256ull << 20;
  std::uint64_t max_unpacked_bytes = 1ull << 30;
  std::uint64_t max_members = 100000;
};

// The process-wide limits (tests lower them).
SkillHubLimits& skill_hub_limits();

// The account token: the trimmed argument when it has any other character,
// else models.providers.mossling-managed.apiKey of <home>/.tidewell/
// tidewell.json as stored when it has a non-blank character, else nothing.
std::optional<std::string> choose_hub_token(std::string_view home,
                                            const std::optional<std::string>& argument);

// Whether the snapshot may be fetched from `url`: HTTPS, or plain HTTP to a
// loopback host (127.0.0.0/8, ::1, localhost).
bool snapshot_url_allowed(std::string_view url);

// The whole sync for a home folder and a chosen token; answers the
// extraction's CommandResult (or the download's failure). Syncs run one at a
// time: a second waits for the first.
CommandResult sync_skill_hub_with_token(std::string_view home, const std::string& token);

// Before any sign-in there is no token to sync with: a hub that was never
// synced starts as a copy of `shipped`, the catalogue shipped with the
// program, when that holds any skill folder. Nothing (the sync is skipped as
// without a token) when there is a hub already or nothing to copy; else the
// copy's CommandResult. The first sync with a token replaces the copy.
std::optional<CommandResult> seed_skill_hub(std::string_view home, const std::filesystem::path& shipped);

namespace commands {
// Optional argument token; answers a CommandResult.
Result<ordered_json> sync_skill_hub(CommandContext& ctx);
// No arguments; answers the JSON array of removed skill names.
Result<ordered_json> cleanup_deprecated_skills(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
