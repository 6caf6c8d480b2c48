#pragma once
// Pairing is bound to the account signed in on this desktop: the page hands
// its sign-in token over (set_pairing_owner) and a device may pair only with
// a session of the same account. The token lives in memory only; it is never
// written to disk or to the log.
//
// The devices belong to the account, not to the token text: a new sign-in
// of the same person keeps them. A new token is checked with the account
// service on a task of its own (the command answers at once); the devices
// are kept only when the service confirms the user id they were paired for.
// Another id, a failed check, or one slower than pairing_owner_check_limit,
// revokes them; so does a sign-out, at once.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// Replaces the owner's token (nothing: signed out, pairing is refused).
void set_pairing_owner_token(std::optional<std::string> token);

// Returns once no new token is being checked: at once, or when the check
// has settled (within pairing_owner_check_limit of its start).
void await_pairing_owner_check();

// The account user id behind a sign-in token, asked of the account service's
// get-session route (`limit` for the whole exchange). Nothing unless it
// answered 2xx with a JSON object holding "session" and a "user" object
// whose "id" is a non-empty text.
std::optional<std::string> account_session_user_id(std::string_view base_url, std::string_view token,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(5));

// The owner's user id (kept for as long as the same account is signed in);
// nothing when no owner is set or the service does not confirm it.
std::optional<std::string> pairing_owner_user_id(std::string_view base_url);

namespace commands {
Result<ordered_json> set_pairing_owner(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
