#pragma once
// The provider sign-ins that need a terminal: the gateway's paste-token
// prompt driven by an expect script, the gateway's Google sign-in left
// running in the background, and the claude command line's own setup-token
// flow whose transcript the interface takes the token from.
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// The expect script for the paste-token prompt. The token never enters the
// script: expect reads it from MOSSLING_PASTE_TOKEN. `provider` must be a
// plain word (letters, digits, "_" and "-").
std::string paste_token_script(std::string_view provider);

// Letters, digits, "_" and "-" only (and at least one).
bool is_plain_word(std::string_view word);

namespace commands {
// Answers command "tidewell models auth paste-token".
Result<ordered_json> save_setup_token(CommandContext& ctx);
// Answers command "google oauth"; the sign-in goes on after the answer.
Result<ordered_json> run_google_oauth(CommandContext& ctx);
// Answers command "claude setup-token" with the whole terminal transcript.
Result<ordered_json> run_claude_setup_token(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
