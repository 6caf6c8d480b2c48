/*
 * Fills one ChatDebugRecord in a single pass: environment snapshot, then the paths derived from
 * it, the session id read from the index, the transcript named by that id, and last the gateway's
 * configuration and health. Failures along the way become field values (an empty id, a zero count,
 * an error text), so a record always comes back. One command returns it as JSON; the other writes
 * it to disk beside a second count taken through the chat history's own lookup.
 */
#include "chat/chat_debug.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "chat/chat_history.hpp"
#include "chat/session_index.hpp"
#include "chat/session_paths.hpp"
#include "chat/transcript.hpp"
#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "tidewell-chat";
constexpr std::string_view kMainKey = "agent:main:main";

// For display only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file. Open and stat the fs::path itself.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// Follows links and accepts a directory too; a missing file and a denied lookup both give false.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A missing, oversized or unparsable index and one that is not an object all give "". This
// overload takes the index's path; the one debug_session_id calls takes a single entry and returns
// a pointer.
std::string session_id_of(const fs::path& index_path) {
  Result<std::string> text = read_text_file(index_path, kSessionIndexLimits.max_bytes);
  if (!text) return "";
  Result<json> index = parse_json5(*text, kSessionIndexLimits);
  if (!index || !index->is_object()) return "";
  return debug_session_id(*index);
}

// The same text goes into three fields, e.g. "error: HOME not set"; the rest keep their defaults.
ChatDebugRecord error_record(const std::string& error) {
  ChatDebugRecord record;
  record.state_dir = fmt::format("error: {}", error);
  record.sessions_dir = record.state_dir;
  record.config_error = record.state_dir;
  return record;
}

// True for a 2xx answer of <base>/health; false for anything else.
bool gateway_answers(std::string base_url) {
  while (base_url.ends_with('/')) base_url.pop_back();
  std::optional<unsigned> status =
      http_get_status(base_url + "/health", timing().gateway_health_timeout);
  return status && *status >= 200 && *status <= 299;
}

void add_gateway_fields(ChatDebugRecord& record, const EnvSnapshot& snap) {
  Result<GatewayConnectionConfig> config = read_gateway_config(snap);
  if (!config) {
    // Leaves config_base_url empty and gateway_reachable unset, so no probe is made.
    record.config_error = config.error();
    return;
  }
  record.config_base_url = config->base_url;
  record.config_responses_enabled = config->responses_enabled;
  // Without a base URL the field stays unset, which differs from false, a probe that failed.
  if (!record.config_base_url.empty())
    record.gateway_reachable = gateway_answers(record.config_base_url);
}

std::string option_text(const std::optional<bool>& value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

}  // namespace

ordered_json to_json(const ChatDebugRecord& r) {
  ordered_json out = ordered_json::object();
  out["state_dir"] = r.state_dir;
  out["sessions_dir"] = r.sessions_dir;
  out["sessions_path"] = r.sessions_path;
  out["sessions_exists"] = r.sessions_exists;
  out["session_key"] = r.session_key;
  out["session_id"] = r.session_id;
  out["transcript_path"] = r.transcript_path;
  out["transcript_exists"] = r.transcript_exists;
  out["history_message_count"] = r.history_message_count;
  out["config_base_url"] = r.config_base_url;
  out["config_responses_enabled"] = r.config_responses_enabled;
  // An unset value is written as null, so the key is present in every record.
  out["gateway_reachable"] = r.gateway_reachable ? ordered_json(*r.gateway_reachable) : nullptr;
  out["config_error"] = r.config_error ? ordered_json(*r.config_error) : nullptr;
  return out;
}

std::string debug_session_id(const json& index) {
  auto main = index.find(kMainKey);
  if (main != index.end()) {
    // An entry under the main key settles the answer: if it has no id, the result is "" and other
    // sessions are not tried.
    const std::string* id = session_id_of(*main);
    return id != nullptr ? *id : "";
  }
  for (const auto& [_, entry] : index.items()) {
    if (const std::string* id = session_id_of(entry)) return *id;
  }
  return "";
}

std::uint64_t count_history_messages(const std::string& transcript_path, LineParse parse) {
  UniqueFd fd = open_transcript_file(transcript_path);
  if (!fd) return 0;
  return count_history_items(fd.get(), parse);
}

ChatDebugRecord build_chat_debug_record() {
  log_info(kService, "get_tidewell_chat_debug: entry");
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return error_record(snap.error());

  ChatDebugRecord record;
  const fs::path state_dir = resolve_state_dir(*snap);
  const fs::path sessions_dir = agent_sessions_dir(*snap, "main").value();
  const fs::path index_path = session_index_path(sessions_dir);
  record.state_dir = path_text(state_dir);
  record.sessions_dir = path_text(sessions_dir);
  record.sessions_path = path_text(index_path);
  record.sessions_exists = metadata_readable(index_path);
  record.session_key = kMainKey;
  record.session_id = session_id_of(index_path);
  // The record names the file the session id implies, whatever sessionFile says.
  const fs::path transcript = sessions_dir / (record.session_id + ".jsonl");
  record.transcript_path = path_text(transcript);
  record.transcript_exists = metadata_readable(transcript);
  // Takes the native path, not the lossy text stored in the record.
  if (record.transcript_exists) record.history_message_count = count_history_messages(transcript);
  add_gateway_fields(record, *snap);

  log_info(kService,
           fmt::format("get_tidewell_chat_debug: state_dir={}, sessions_dir={}, config_base_url={}, "
                       "config_responses_enabled={}, gateway_reachable={}, history_message_count={}",
                       record.state_dir, record.sessions_dir, record.config_base_url,
                       record.config_responses_enabled, option_text(record.gateway_reachable),
                       record.history_message_count));
  return record;
}

namespace commands {

// Never answers an error: without an environment snapshot the caller gets the error record as a
// success.
Result<ordered_json> get_tidewell_chat_debug(CommandContext&) {
  return to_json(build_chat_debug_record());
}

Result<ordered_json> dump_tidewell_chat_debug(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  ordered_json dump = ordered_json::object();
  // This count and the next can differ: the record looks only at <session id>.jsonl, while the
  // history resolves the entry's transcript and falls back to the older sessions folder.
  dump["debug"] = to_json(build_chat_debug_record());
  // Counted as the history would answer it, without making its messages.
  dump["history_count_from_get"] = count_tidewell_chat_history(std::nullopt, std::nullopt);
  Result<std::string> text = to_pretty_json(dump);
  if (!text) return Err(text.error());
  const fs::path path = resolve_state_dir(*snap) / "mossling-debug.json";
  // Only we write it: a link there (to a pipe, a device, someone's file) is refused.
  Result<void> written = write_file_atomically(path, *text, FinalLink::refuse, 0666);
  if (!written) return Err(written.error());
  return ordered_json(path_text(path));
}

}  // namespace commands
}  // namespace mossling
