#pragma once
// The messages of one chat session as the chat screen shows them, read from
// the session's transcript. The history never fails: whatever is missing or
// broken gives an empty list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "chat/transcript.hpp"
#include "core/json.hpp"

namespace mossling {

struct ChatHistoryItem {
  std::string role;  // "user" or "assistant"
  std::string text;
  std::optional<std::uint64_t> timestamp;  // milliseconds since the epoch
  std::vector<std::string> images;

  bool operator==(const ChatHistoryItem&) const = default;
};

// {"role","text","timestamp"?,"images"?}
ordered_json to_json(const ChatHistoryItem& item);

// The last `limit` messages (all without a limit) of the session
// `session_key` (absent or empty: "agent:main:main") of `agent_id` (absent:
// "main"). Logs its steps under "tidewell-chat". A line longer than any
// reader may hold (64 MiB) is a message of the role its head names, with the
// text "This message is too long to show (N MB).".
std::vector<ChatHistoryItem> get_tidewell_chat_history(std::optional<std::uint32_t> limit,
                                                       std::optional<std::string> session_key,
                                                       std::optional<std::string> agent_id);

// How many messages get_tidewell_chat_history answers without a limit, counted
// without making them (no text is read back); logs as it does.
std::uint64_t count_tidewell_chat_history(std::optional<std::string> session_key,
                                          std::optional<std::string> agent_id);

// How many messages the history shows of the transcript open at `fd`, read
// from where it stands. Linear in the transcript's size, its memory about
// twice its longest line (at most 64 MiB).
std::uint64_t count_history_items(int fd, LineParse parse = LineParse::partial);

namespace commands {
Result<ordered_json> get_tidewell_chat_history(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
