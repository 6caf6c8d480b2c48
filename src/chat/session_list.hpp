#pragma once
// The chat sessions of one agent as the page (and the proxy's sessions
// route) lists them: the main session, the application's own chats and the
// web chat's sub-agents, newest first, with previews of their first user and
// assistant messages. A preview reads only the head of a message's text (its
// first 64 KiB); a message too long for any reader is previewed as the
// history shows it ("This message is too long to show (N MB).").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

struct ChatSessionSummary {
  std::string session_key;  // "main" for "agent:main:main"
  std::string label;
  std::uint64_t updated_at = 0;
  std::optional<std::string> first_user_message;
  std::optional<std::string> first_assistant_message;

  bool operator==(const ChatSessionSummary&) const = default;
};

// {"sessionKey","label","updatedAt","firstUserMessage"?,"firstAssistantMessage"?}
ordered_json to_json(const ChatSessionSummary& summary);

// Errors: "Invalid agent id: {}", "Could not read sessions.json: {}",
// "Invalid sessions.json JSON5: {}", "sessions.json root is not an object".
Result<std::vector<ChatSessionSummary>> list_chat_sessions(const EnvSnapshot& snap,
                                                           std::string_view agent_id);

namespace commands {
Result<ordered_json> get_tidewell_active_chat_sessions(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
