#pragma once
// Changing channels beside their set-up: the plugin entries switched off and
// on again through the gateway, a channel's allow-list replaced, and a
// channel logged out.
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "app/command_result.hpp"
#include "core/json.hpp"

namespace mossling {

// channels.<channel>.allowFrom of home's tidewell.json replaced by
// `senders` (the channel created with dmPolicy "allowlist" when missing);
// the file is always written. For "telegram", the gateway's credentials
// allow-file is rewritten too when it exists (it is never created, and never
// written through a link: "not a regular file"). Errors are the configuration
// edit's texts, "JSON serialize credentials: {}" and "Cannot write
// telegram-default-allowFrom.json: {}".
Result<void> replace_channel_allowlist(std::string_view home, std::string_view channel,
                                       const std::vector<std::string>& senders);

namespace commands {
Result<ordered_json> enable_bundled_channel_plugins(CommandContext& ctx);
Result<ordered_json> set_channel_allowlist(CommandContext& ctx);
Result<ordered_json> logout_channel(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
