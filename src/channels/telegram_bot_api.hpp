#pragma once
// The one call we make to the Telegram Bot API: getMe, which answers for a
// valid bot token only. Done in-process with libcurl (system CA store, the
// usual proxy variables), so the token never appears on a command line.
#include <chrono>
#include <string>
#include <string_view>

#include "app/command_result.hpp"

namespace mossling {

// The Bot API's address: MOSSLING_TELEGRAM_API_URL when set and not blank
// (tests point it at a loopback server), else https://api.telegram.org;
// trailing "/" removed.
std::string telegram_api_base_url();

// Put before why Telegram gave no verdict on a token.
inline constexpr std::string_view kTelegramUnreachable = "Could not reach Telegram: ";

// What getMe said of a token. Only Telegram itself saying it knows no bot by
// that token (HTTP 401 or 404) is a refusal: an offline user, a proxy or a
// Telegram that fails is told so, not that the token is wrong.
struct TelegramTokenCheck {
  enum class Verdict { accepted, refused, unreachable };
  Verdict verdict = Verdict::unreachable;
  // `command` names the request with the token hidden. Accepted: the reply
  // body and 0 (any status below 400, as `curl -sf` reads it). Refused: no
  // output and 22. Unreachable: kTelegramUnreachable and why (name lookup,
  // connection, TLS, time-out, another HTTP error status; never the token),
  // with curl's exit code for it (6, 7, 35, 28 for the time limit, 22 ...).
  CommandResult result;
};

// GET <base>/bot<token>/getMe with the token trimmed, within `limit`.
TelegramTokenCheck telegram_get_me(std::string_view token, std::chrono::milliseconds limit);

}  // namespace mossling
