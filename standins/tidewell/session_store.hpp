#pragma once
// What the gateway writes for a conversation: the lines of the session's
// transcript and the session's entry in sessions.json. Every delivery route
// (HTTP, stdin chat, WebSocket) goes through append_transcript_messages, so
// all three leave the same files behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
// "", "main" (after trimming) and "agent:main:main" are one session.
std::string canonical_session_key(std::string_view key);

// The "message" object of a transcript line.
nlohmann::ordered_json user_message(std::string_view text, std::int64_t ms);
nlohmann::ordered_json assistant_message(std::string_view text, const Usage& usage, std::int64_t ms);

struct TranscriptMessage {
  nlohmann::ordered_json message;  // role, content, timestamp, ...
  std::int64_t at_ms = 0;  // the line's own timestamp
};

struct AppendedLines {
  std::filesystem::path transcript;
  std::string last_id;  // id of the last line written (the parent of the next one)
};

// The key is used as given (empty: "agent:main:main").
// Appends one line per message with one write (a header line first for a new
// transcript), chaining parentId from `parent_id`, and sets the entry's
// updatedAt to the last message's time, creating the entry with a fresh
// sessionId when missing. Serialised across processes with a lock beside
// sessions.json.
mossling::Result<AppendedLines> append_transcript_messages(const std::filesystem::path& state_dir,
                                                           std::string_view session_key, std::string_view channel,
                                                           const std::vector<TranscriptMessage>& messages,
                                                           const std::optional<std::string>& parent_id = {});

// The user and assistant lines of one completed reply.
mossling::Result<std::filesystem::path> record_chat_turn(const std::filesystem::path& state_dir,
                                                         const ChatTurn& turn);

// The transcript of a session named in its index; nullopt when the session is unknown.
std::optional<std::filesystem::path> session_transcript(const std::filesystem::path& state_dir,
                                                        std::string_view session_key);

}  // namespace tidewell_standin
