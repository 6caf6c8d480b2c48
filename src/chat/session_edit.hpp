#pragma once
// Renaming and deleting chat sessions by editing the gateway's session index
// directly (the gateway itself is not asked).
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "app/command.hpp"
#include "core/env.hpp"
#include "core/result.hpp"

namespace mossling {

// The longest label a session takes, in characters.
inline constexpr std::size_t kMaxSessionLabelChars = 1000;

// Sets the entry's `label`. Errors: "Label is too long (max 1000
// characters)", "Invalid agent id: {}", "Could not read
// sessions.json: {}", "Invalid sessions.json: {}", "sessions.json root is not
// an object", "Session not found: {}", "Failed to serialize sessions.json:
// {}", "Failed to write sessions.json: {}".
Result<void> rename_session(const EnvSnapshot& snap, std::string_view agent_id,
                            const std::string& session_key, const std::string& label);

// Removes the entry and then its transcript; refuses the agent's main
// session ("Cannot delete the main session"). The index is written first, so
// a failed write leaves the transcript in place. A transcript path that
// leads outside the agent's sessions folder, or names the index itself, is
// left alone (WARN). The read-modify-write of the index holds an flock on
// "sessions.json.lock", as the gateway does when it records a session.
Result<void> delete_session(const EnvSnapshot& snap, std::string_view agent_id,
                            const std::string& session_key);

// Removes `path` only when it lies inside `sessions_dir` once both are made
// absolute and normalised and the symbolic links of its folder are resolved;
// the last component itself is unlinked, never followed. Never the index or
// its lock file. False when it was refused; removal failures are ignored.
bool remove_transcript_inside(const std::filesystem::path& sessions_dir,
                              const std::filesystem::path& path);

namespace commands {
Result<void> rename_tidewell_session(CommandContext& ctx);
Result<void> delete_tidewell_session(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
