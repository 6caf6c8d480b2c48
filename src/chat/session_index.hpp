#pragma once
// The gateway's session index, sessions.json in an agent's sessions folder:
// an object from session key to session entry, read as JSON5 (keys sorted)
// and, when we rename or delete a session, written back whole.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

std::filesystem::path session_index_path(const std::filesystem::path& sessions_dir);

// The index grows by an entry per session for as long as the gateway is used;
// a heavy user's goes well beyond what other JSON from outside may hold.
inline constexpr JsonLimits kSessionIndexLimits{.max_bytes = 256 * 1024 * 1024};

// Reads and parses the index. Errors: "Could not read sessions.json: {}",
// "<invalid_prefix>: {}" for a JSON5 error, "sessions.json root is not an
// object".
Result<json> read_session_index(const std::filesystem::path& index_path,
                                std::string_view invalid_prefix);

// Pretty two-blank JSON, keys sorted at every level, no final line feed,
// replaced atomically (temp file beside it, fsync, rename; mode kept; a
// linked index is replaced at its target, a regular or missing file only).
// Errors: "Failed to serialize sessions.json: {}", "Failed to write
// sessions.json: {}".
Result<void> write_session_index(const std::filesystem::path& index_path, const json& index);

// write_session_index in two steps, for an edit that must not begin unless
// the index can be written: the text, once the file at `index_path` is known
// to take it (with write_session_index's errors; nothing is written), and
// then its write.
Result<std::string> prepare_session_index(const std::filesystem::path& index_path, const json& index);
Result<void> write_prepared_session_index(const std::filesystem::path& index_path, std::string_view text);

// Our own edits of any sessions.json run one at a time, from read to write,
// so that two quick edits from the page never undo each other; and never
// beside one of the gateway's, which records new sessions in the same index
// from its own process. Error: kLockedByAnotherEdit, once the wait ran out.
Result<EditLock> lock_session_index(const std::filesystem::path& index_path);

}  // namespace mossling
