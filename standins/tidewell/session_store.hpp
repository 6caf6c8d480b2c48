#pragma once
// What the gateway writes after a finished reply: the user and assistant lines
// of the session's transcript and the session's entry in sessions.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "reply_engine.hpp"

namespace tidewell_standin {

inline constexpr std::string_view kMainSessionKey = "agent:main:main";
inline constexpr std::string_view kStandinModel = "standin-1";

struct ChatTurn {
  std::string session_key;  // empty means "agent:main:main"
  std::string user_text;
  std::string reply_text;
  Usage usage;
  std::string channel = "webchat";  // recorded as lastChannel / origin of a new entry
};

// "agent:<id>:..." names the agent; any other key belongs to "main".
std::string agent_of_session_key(std::string_view key);

// Appends the two lines (and a header line for a new transcript) and sets the
// entry's updatedAt, creating the entry with a fresh sessionId when missing.
// Serialised across processes with a lock beside sessions.json.
mossling::Result<std::filesystem::path> record_chat_turn(const std::filesystem::path& state_dir,
                                                         const ChatTurn& turn);

}  // namespace tidewell_standin
