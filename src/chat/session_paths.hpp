#pragma once
// Where the gateway keeps an agent's sessions: the state directory, the
// agent's sessions folder, and the transcript file of one session entry.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/env.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// TIDEWELL_STATE_DIR trimmed: "~" is the home folder, "~/x" and "~x" are x in
// it, anything else is taken as it is; unset or blank means home/.tidewell.
std::filesystem::path resolve_state_dir(const EnvSnapshot& snap);

// An agent id names exactly one folder: no "/", no NUL, not "." or "..". The
// id arrives from the page and, through the proxy, from paired devices, so a
// path-shaped id would read, rewrite or delete files anywhere the user can.
// Error: "Invalid agent id: {}". The empty id is allowed (agents//sessions
// stays inside the state directory).
Result<void> check_agent_id(std::string_view agent_id);

// <state>/agents/<agentId>/sessions, after check_agent_id.
Result<std::filesystem::path> agent_sessions_dir(const EnvSnapshot& snap, std::string_view agent_id);

// A session id names exactly one file in the sessions folder: no "/", no NUL,
// not "." or "..". The index is the gateway's file, and anything that can write
// it would otherwise have us read or remove a file anywhere the user can.
bool is_session_id(std::string_view id);

// The entry's `sessionId` when it is a string and is_session_id; else nullptr.
// An entry whose id breaks the rule names no session file.
const std::string* session_id_of(const json& entry);

// The entry's `sessionFile` trimmed (absolute as it is, relative inside
// `sessions_dir`) when that is a non-blank string; else "<sessionId>.jsonl"
// in `sessions_dir` when session_id_of gives one; else nothing. A
// `sessionFile` holding a NUL names no file at all: the system would read the
// name only up to it ("sessions.json\0x" is sessions.json).
std::optional<std::filesystem::path> resolve_transcript_path(
    const std::filesystem::path& sessions_dir, const json& entry);

// The string member `key` of an object, or nullptr (for every other type).
const std::string* string_member(const json& object, std::string_view key);

}  // namespace mossling
