#pragma once
// A diagnostic view of the main chat session: where the application looks
// for the gateway's session files, what it finds there, and whether the
// gateway answers. Read-only, apart from the dump file.
#include <cstdint>
#include <optional>
#include <string>

#include "app/command.hpp"
#include "chat/transcript.hpp"
#include "core/json.hpp"

namespace mossling {

struct ChatDebugRecord {
  std::string state_dir;
  std::string sessions_dir;
  std::string sessions_path;
  bool sessions_exists = false;
  std::string session_key;
  std::string session_id;
  std::string transcript_path;
  bool transcript_exists = false;
  std::uint64_t history_message_count = 0;
  std::string config_base_url;
  bool config_responses_enabled = false;
  std::optional<bool> gateway_reachable;  // nothing when no check was made
  std::optional<std::string> config_error;
};

// The record's JSON, keys in the order of the struct.
ordered_json to_json(const ChatDebugRecord& record);

// Builds the record for the session "agent:main:main" of agent "main";
// never fails (without HOME: the error record). Probes the gateway's /health
// within Timing::gateway_health_timeout. Logs under "tidewell-chat".
ChatDebugRecord build_chat_debug_record();

// The session id the record shows for an index: the "agent:main:main"
// entry's string sessionId; without that key, the first entry in key order
// that has one; else "".
std::string debug_session_id(const json& index);

// The number of messages the chat history shows of a transcript (users' and
// assistants' with a text or an image, and those too long to show); 0 when it
// cannot be opened (see count_history_items).
std::uint64_t count_history_messages(const std::string& transcript_path,
                                     LineParse parse = LineParse::partial);

namespace commands {
Result<ordered_json> get_tidewell_chat_debug(CommandContext& ctx);
// Writes <state dir>/mossling-debug.json and answers its path. Errors:
// "HOME not set", the system's text of a failed write, "not a regular file"
// for a link or anything but a regular file there.
Result<ordered_json> dump_tidewell_chat_debug(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
