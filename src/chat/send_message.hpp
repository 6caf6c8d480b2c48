#pragma once
// The main chat path: the user's message posted to the gateway's streamed
// /v1/responses endpoint; the reply reaches the page only as tidewell-delta
// events, and the call answers null once the stream has ended.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "core/result.hpp"

namespace mossling {

inline constexpr std::string_view kDefaultSessionKey = "agent:main:main";

// base_url without its trailing slashes, followed by "/v1/responses".
std::string responses_url(std::string_view base_url);

// Sends one message and relays the reply as events through `app`, all of them
// before this returns.
Result<void> send_tidewell_message(AppHandle& app, const std::string& message,
                                   const std::optional<std::string>& session_key);

namespace commands {
Result<void> send_tidewell_message(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
