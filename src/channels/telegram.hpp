#pragma once
// The gateway's Telegram channel: whether it is set up and who may write to
// the bot, the bot-token check, adding the channel, and the pending pairing
// requests.
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"
#include "core/json.hpp"

namespace mossling {

// {"configured": bool, "allowFrom": "a, b"}. Configured: the telegram plugin
// entry is enabled (boolean true), channels.telegram has a dmPolicy (any
// value) and a non-empty botToken string. allowFrom, only when configured:
// the configuration's senders, then those of the credentials file (strict
// JSON) not already listed.
ordered_json check_telegram_configured(std::string_view home);

// Each character a Unicode letter or digit, or "-"; not starting with "-"
// (it would reach the gateway as an option). The empty code passes.
bool is_valid_pairing_code(std::string_view code);

namespace commands {
Result<ordered_json> check_telegram_configured(CommandContext& ctx);
Result<ordered_json> verify_telegram_token(CommandContext& ctx);
Result<ordered_json> add_telegram_channel(CommandContext& ctx);
Result<ordered_json> list_telegram_pairing(CommandContext& ctx);
Result<ordered_json> approve_telegram_pairing(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
