/*
 * Moves the session index between its file and a JSON object. An edit takes the lock, reads,
 * changes the object in memory and writes it back whole, keeping the lock until the write has
 * returned. The write can be split into a prepare step, which changes nothing on disk, and the
 * write proper.
 */
#include "chat/session_index.hpp"

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json5.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {

namespace fs = std::filesystem;

fs::path session_index_path(const fs::path& sessions_dir) { return sessions_dir / "sessions.json"; }

Result<json> read_session_index(const fs::path& index_path, std::string_view invalid_prefix) {
  Result<std::string> text = read_text_file(index_path, kSessionIndexLimits.max_bytes);
  if (!text) return Err(fmt::format("Could not read sessions.json: {}", text.error()));
  Result<json> index = parse_json5(*text, kSessionIndexLimits);
  if (!index) return Err(fmt::format("{}: {}", invalid_prefix, index.error()));
  // Callers look up and walk the result by key without testing its type, so a root such as [] must
  // be turned away here.
  if (!index->is_object()) return Err("sessions.json root is not an object");
  return index;
}

namespace {

Result<std::string> session_index_text(const json& index) {
  Result<std::string> text = to_pretty_json(index);
  if (!text) return Err(fmt::format("Failed to serialize sessions.json: {}", text.error()));
  return text;
}

}  // namespace

Result<void> write_session_index(const fs::path& index_path, const json& index) {
  Result<std::string> text = session_index_text(index);
  if (!text) return Err(text.error());
  return write_prepared_session_index(index_path, *text);
}

Result<std::string> prepare_session_index(const fs::path& index_path, const json& index) {
  // Serialising and checking both come before any write, so a failure in either leaves the index
  // as it was.
  Result<std::string> text = session_index_text(index);
  if (!text) return text;
  // Links followed, as the write follows them.
  Result<void> usable = check_file_replaceable(index_path, FinalLink::follow);
  if (!usable) return Err(fmt::format("Failed to write sessions.json: {}", usable.error()));
  return text;
}

Result<void> write_prepared_session_index(const fs::path& index_path, std::string_view text) {
  // The gateway's own file: a linked index stays linked.
  Result<void> written = write_file_atomically(index_path, text, FinalLink::follow);
  if (!written) return Err(fmt::format("Failed to write sessions.json: {}", written.error()));
  return {};
}

Result<EditLock> lock_session_index(const fs::path& index_path) {
  // One mutex serves all index paths, so within this process edits of two different agents'
  // indexes also wait for each other.
  static std::timed_mutex edits;
  return EditLock::take(edits, index_path);
}

}  // namespace mossling
