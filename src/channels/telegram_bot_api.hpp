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

// GET <base>/bot<token>/getMe with the token trimmed. Answers like
// `curl -sf`: the reply body and 0 for a 2xx or 3xx status; no output and
// curl's exit code otherwise (22 for an HTTP error status, 7 when nothing
// listens ...), "Timed out"/1 when `limit` ran out. `command` names the
// request with the token hidden.
CommandResult telegram_get_me(std::string_view token, std::chrono::milliseconds limit);

}  // namespace mossling
