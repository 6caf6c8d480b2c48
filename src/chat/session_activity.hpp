#pragma once
// Whether the gateway is still writing a session: the age of its transcript.
#include <cstdint>
#include <string>

#include "app/command.hpp"
#include "core/json.hpp"

namespace mossling {

// Whether the transcript of `session_key` ("" means "agent:main:main") in
// agent main's index was modified less than `within_secs` seconds ago (whole
// seconds, compared strictly). An unknown key, an entry without a string
// sessionId, a missing transcript or a modification time in the future give
// false. Errors: "HOME not set", "Could not read sessions.json: {}",
// "Invalid sessions.json: {}", "sessions.json root is not an object".
Result<bool> is_session_transcript_active(const std::string& session_key,
                                          std::uint64_t within_secs);

namespace commands {
Result<json> is_session_transcript_active(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
