/*
 * Works out where an agent's files lie, from the state directory down to the transcript of one
 * entry. It only computes paths and never looks at the disk, so a result may name something that
 * does not exist. Ids are held to a single path component, but an absolute or ".." sessionFile can
 * lead out of the folder, which is why deletion judges the path again.
 */
#include "chat/session_paths.hpp"

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

std::string_view drop_leading(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return s;
}

}  // namespace

fs::path resolve_state_dir(const EnvSnapshot& snap) {
  const fs::path home(snap.home);
  if (snap.state_dir) {
    std::string_view dir = trim_unicode_ws(*snap.state_dir);
    if (!dir.empty()) {
      if (dir == "~") return home;
      // Every slash after the tilde must go: joining an absolute path replaces the left side, so
      // "~//x" would otherwise give "/x" instead of x in the home folder.
      if (dir.starts_with("~/")) return home / fs::path(drop_leading(drop_leading(dir, '~'), '/'));
      if (dir.starts_with('~')) return home / fs::path(drop_leading(dir.substr(1), '/'));
      return fs::path(dir);
    }
  }
  return home / ".tidewell";
}

Result<void> check_agent_id(std::string_view agent_id) {
  const bool bad = agent_id.find('/') != std::string_view::npos ||
                   agent_id.find('\0') != std::string_view::npos || agent_id == "." ||
                   agent_id == "..";
  if (bad) return Err(fmt::format("Invalid agent id: {}", agent_id));
  return {};
}

Result<fs::path> agent_sessions_dir(const EnvSnapshot& snap, std::string_view agent_id) {
  Result<void> checked = check_agent_id(agent_id);
  if (!checked) return Err(checked.error());
  return resolve_state_dir(snap) / "agents" / fs::path(agent_id) / "sessions";
}

const std::string* string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // The pointer leads into `object` itself, so use it before the entry is changed or erased.
  return it->get_ptr<const std::string*>();
}

bool is_session_id(std::string_view id) {
  // Only whole-name dots are refused: "a..b" passes, and so does the empty id, whose transcript
  // becomes ".jsonl".
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos && id != "." &&
         id != "..";
}

const std::string* session_id_of(const json& entry) {
  const std::string* id = string_member(entry, "sessionId");
  return id != nullptr && is_session_id(*id) ? id : nullptr;
}

std::optional<fs::path> resolve_transcript_path(const fs::path& sessions_dir, const json& entry) {
  if (const std::string* file = string_member(entry, "sessionFile")) {
    // Trimming comes before the slash test, so " /a/b" still counts as absolute.
    std::string_view trimmed = trim_unicode_ws(*file);
    if (trimmed.find('\0') != std::string_view::npos) return std::nullopt;
    if (!trimmed.empty()) {
      if (trimmed.front() == '/') return fs::path(trimmed);
      return sessions_dir / fs::path(trimmed);
    }
  }
  if (const std::string* id = session_id_of(entry)) return sessions_dir / fs::path(fmt::format("{}.jsonl", *id));
  return std::nullopt;
}

}  // namespace mossling
