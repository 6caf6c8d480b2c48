#pragma once
// Chat through the gateway's command line (the path that works when its
// streamed HTTP endpoint is off), and the gateway connection settings that the
// page uses for its own connection.
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// "printf '%s\n' '<message>' | tidewell [--session '<key>'] 2>&1", each
// single quote in the texts written as '"'"'. printf takes the message as an
// argument, never as its format.
std::string cli_chat_command_line(std::string_view message,
                                  const std::optional<std::string>& session_key);

namespace commands {
Result<ordered_json> chat_with_tidewell(CommandContext& ctx);
Result<ordered_json> get_tidewell_chat_config(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
