#pragma once
// Pairing is bound to the account signed in on this desktop: the page hands
// its sign-in token over (set_pairing_owner) and a device may pair only with
// a session of the same account. The token lives in memory only; it is never
// written to disk or to the log.
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// Replaces the owner's token (nothing: signed out, pairing is refused). A
// change revokes every pairing token issued before.
void set_pairing_owner_token(std::optional<std::string> token);

// The account user id behind a sign-in token, asked of the account service's
// get-session route (5 s for the whole exchange). Nothing unless it answered
// 2xx with a JSON object holding "session" and a "user" object whose "id" is
// a non-empty text.
std::optional<std::string> account_session_user_id(std::string_view base_url,
                                                    std::string_view token);

// The owner's user id (cached for as long as the owner's token stays the
// same); nothing when no owner is set or the service does not confirm it.
std::optional<std::string> pairing_owner_user_id(std::string_view base_url);

namespace commands {
Result<ordered_json> set_pairing_owner(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
