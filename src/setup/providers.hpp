#pragma once
// Connecting the gateway to an AI provider with a key, choosing its default
// model, asking which credential a provider already has, and writing the
// authentication-profile file directly. The sign-in flows that need a
// terminal are in provider_sign_in.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/result.hpp"

namespace mossling {

// The interface's provider words (case matters), mapped per use. Words not
// in the table have no onboarding flag and no environment name.
std::optional<std::string_view> onboard_flag(std::string_view provider);
std::optional<std::string_view> auth_env_name(std::string_view provider);
// The provider given to `models auth paste-token`: kimi → moonshot,
// gemini → google, anything else unchanged.
std::string paste_token_provider(std::string_view provider);
// The profile names of `models status` that count for the provider, in order.
std::vector<std::string_view> status_profile_names(std::string_view provider);

struct ExistingAuthStatus {
  bool exists = false;
  std::string kind;    // "setup_token", "api_key", or "" when nothing was found
  std::string masked;  // the credential as the gateway shows it, or ""
};

// {"exists","kind","masked"}, in that order.
ordered_json existing_auth_json(const ExistingAuthStatus& status);

// Reads the output of "tidewell models status" for one provider word.
ExistingAuthStatus parse_existing_auth(std::string_view status_output, std::string_view provider);

// auth-profiles.json (pretty JSON, final line feed): `existing` (the file's
// JSON text; "{}" for a new file) with the provider's profile added or
// replaced and made the default; every other profile and key stays. The
// file's version, default and profiles come first, in that order, then its
// other keys in theirs. Errors: a parse error, "the top level is {}, not an
// object", "profiles is {}, not an object".
Result<std::string> auth_profiles_saved_into(std::string_view existing, std::string_view provider,
                                             std::string_view api_key, std::string_view env_name);

namespace commands {
// "tidewell onboard --non-interactive --<flag> '<key>'" without a limit; the
// answer's command shows the key as ***.
Result<ordered_json> save_provider_onboard(CommandContext& ctx);
// "tidewell models set '<model>'" (30 s).
Result<ordered_json> save_provider_config(CommandContext& ctx);
Result<ordered_json> check_existing_auth(CommandContext& ctx);
// Saves the provider's profile into ~/.tidewell/agents/main/agent/auth-profiles.json
// (auth_profiles_saved_into; 0600, folder 0700; never through a link). A file
// that cannot be read or taken apart is left as it is: exit 1, "Cannot save
// the auth profile in {}: {}".
Result<ordered_json> save_auth_profile(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
