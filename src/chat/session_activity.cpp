/*
 * Tells whether a session's transcript was written to within a given number of seconds, judging by
 * the file's modification time alone. The key picks an entry from the session index, the entry
 * yields a path, and the file's age is compared with the window. A failed environment or index
 * read is returned as an error, whereas a missing entry, path or file just answers false.
 */
#include "chat/session_activity.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "chat/session_index.hpp"
#include "chat/session_paths.hpp"
#include "core/clock.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "tidewell-chat";

std::optional<SystemTime> modification_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

Result<bool> is_session_transcript_active(const std::string& session_key,
                                          std::uint64_t within_secs) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  // Always agent main's index, whatever agent the key names.
  const fs::path sessions_dir = agent_sessions_dir(*snap, "main").value();
  Result<json> index = spawn_blocking([&] {
    return read_session_index(session_index_path(sessions_dir), "Invalid sessions.json");
  });
  if (!index) return Err(index.error());

  const std::string key = session_key.empty() ? "agent:main:main" : session_key;
  auto entry = index->find(key);
  if (entry == index->end() || session_id_of(*entry) == nullptr) return false;
  std::optional<fs::path> named = resolve_transcript_path(sessions_dir, *entry);
  if (!named) return false;
  const fs::path& transcript = *named;
  Result<std::optional<SystemTime>> mtime =
      spawn_blocking([&] { return modification_time(transcript); });
  // Two layers can be empty: the outer when the blocking call failed, the inner when stat did.
  if (!mtime || !*mtime) return false;

  const SystemTime at = now();
  // Must come before the unsigned cast below: an mtime 5 s ahead would wrap to a huge age, and one
  // 0.5 s ahead would truncate to 0 and pass as active.
  if (**mtime > at) {
    log_info(kService,
             "is_session_transcript_active: future mtime, treating as inactive (clock drift?)");
    return false;
  }
  const auto elapsed =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(at - **mtime).count());
  // Age is in whole seconds, rounded down, and the bound is exclusive: with a window of 10, 9.9 s
  // counts as 9 and is active, 10.0 s is not. A window of 0 is never active.
  const bool active = elapsed < within_secs;
  log_info(kService,
           fmt::format("is_session_transcript_active: session_key={}, path={}, elapsed={}s, "
                       "within={}s, active={}",
                       key, transcript.string(), elapsed, within_secs, active));
  return active;
}

namespace commands {

Result<json> is_session_transcript_active(CommandContext& ctx) {
  Result<bool> active =
      mossling::is_session_transcript_active(ctx.text("sessionKey"), ctx.u64("withinSecs"));
  if (!active) return Err(active.error());
  return json(*active);
}

}  // namespace commands
}  // namespace mossling
