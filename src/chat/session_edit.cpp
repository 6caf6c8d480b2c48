#include "chat/session_edit.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "chat/session_index.hpp"
#include "chat/session_paths.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "chat";

// Whether `inner` is `outer` or lies below it (both absolute and normalised).
bool is_within(const fs::path& outer, const fs::path& inner) {
  fs::path rel = inner.lexically_relative(outer);
  if (rel.empty()) return false;
  if (rel == ".") return true;
  return *rel.begin() != "..";
}

}  // namespace

bool remove_transcript_inside(const fs::path& sessions_dir, const fs::path& path) {
  // The system reads a name up to its first NUL: never judge one name and remove another.
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  const fs::path dir = fs::absolute(sessions_dir, ec).lexically_normal();
  if (ec) return false;
  const fs::path file = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == ".." || !is_within(dir, file.parent_path()))
    return false;
  // Folders on the way may be symbolic links; judge where they really lead.
  const fs::path real_dir = fs::canonical(dir, ec);
  if (ec) return true;  // no sessions folder: nothing there to remove
  const fs::path real_parent = fs::canonical(file.parent_path(), ec);
  if (ec) return true;  // no such folder: no such file
  if (!is_within(real_dir, real_parent)) return false;
  // Never the index itself or its lock file, whatever an entry names (the index
  // may be a link too, so its own name is compared, not what it leads to).
  if (real_parent == real_dir) {
    const std::string index_name = session_index_path(dir).filename().string();
    if (name == index_name || name == index_name + ".lock") return false;
  }
  // unlink removes a symbolic link itself, never what it points to.
  (void)::unlink((real_parent / name).c_str());
  return true;
}

Result<void> rename_session(const EnvSnapshot& snap, std::string_view agent_id,
                            const std::string& session_key, const std::string& label) {
  // A label is shown in the session list of every device and kept in the
  // gateway's index: one as long as a book would grow both without end.
  if (count_chars(label) > kMaxSessionLabelChars)
    return Err(fmt::format("Label is too long (max {} characters)", kMaxSessionLabelChars));
  Result<fs::path> sessions_dir = agent_sessions_dir(snap, agent_id);
  if (!sessions_dir) return Err(sessions_dir.error());
  const fs::path index_path = session_index_path(*sessions_dir);

  std::optional<Result<EditLock>> lock(lock_session_index(index_path));
  if (!*lock) return Err(fmt::format("Failed to write sessions.json: {}", lock->error()));
  Result<json> index = read_session_index(index_path, "Invalid sessions.json");
  if (!index) return Err(index.error());
  auto it = index->find(session_key);
  if (it == index->end() || !it->is_object())
    return Err(fmt::format("Session not found: {}", session_key));
  (*it)["label"] = label;
  Result<void> written = write_session_index(index_path, *index);
  if (!written) return written;
  lock.reset();

  log_info(kService, fmt::format("Renamed session {}: {}", session_key, label));
  return {};
}

Result<void> delete_session(const EnvSnapshot& snap, std::string_view agent_id,
                            const std::string& session_key) {
  Result<fs::path> sessions_dir = agent_sessions_dir(snap, agent_id);
  if (!sessions_dir) return Err(sessions_dir.error());
  if (session_key == fmt::format("agent:{}:main", agent_id))
    return Err("Cannot delete the main session");
  const fs::path index_path = session_index_path(*sessions_dir);

  std::optional<Result<EditLock>> lock(lock_session_index(index_path));
  if (!*lock) return Err(fmt::format("Failed to write sessions.json: {}", lock->error()));
  Result<json> index = read_session_index(index_path, "Invalid sessions.json");
  if (!index) return Err(index.error());
  std::optional<fs::path> transcript;
  bool refused_name = false;
  if (auto it = index->find(session_key); it != index->end()) {
    if (it->is_object()) {
      transcript = resolve_transcript_path(*sessions_dir, *it);
      const std::string* file = string_member(*it, "sessionFile");
      const std::string* id = string_member(*it, "sessionId");
      refused_name = !transcript && ((file != nullptr && file->find('\0') != std::string::npos) ||
                                     (id != nullptr && !is_session_id(*id)));
    }
    index->erase(it);
  }
  // The transcript goes first: a delete stopped before the index is written
  // back (killed, or the write failed) leaves the entry listed without its
  // transcript, and deleting it again finishes the work. The other way round
  // would leave a transcript that no entry names any more: nothing in the
  // program could remove it, and the usage summary would go on counting it.
  // An index that cannot be written at all (read-only, not a file) is found
  // before anything is removed, so that such a delete changes nothing.
  Result<std::string> text = prepare_session_index(index_path, *index);
  if (!text) return Err(text.error());
  if (refused_name) {
    log_warn(kService, "delete_tidewell_session: the entry's sessionId or sessionFile names no file in "
                       "the sessions folder, no transcript removed");
  }
  if (transcript && !remove_transcript_inside(*sessions_dir, *transcript)) {
    log_warn(kService,
             fmt::format("delete_tidewell_session: transcript {} lies outside {} or is its "
                         "index, not removed",
                         transcript->string(), sessions_dir->string()));
  }
  Result<void> written = write_prepared_session_index(index_path, *text);
  if (!written) return written;
  lock.reset();

  log_info(kService, fmt::format("Deleted session: {}", session_key));
  return {};
}

namespace commands {

Result<void> rename_tidewell_session(CommandContext& ctx) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  return rename_session(*snap, ctx.optional_text("agentId").value_or("main"),
                        ctx.text("sessionKey"), ctx.text("label"));
}

Result<void> delete_tidewell_session(CommandContext& ctx) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  return delete_session(*snap, ctx.optional_text("agentId").value_or("main"),
                        ctx.text("sessionKey"));
}

}  // namespace commands

}  // namespace mossling
