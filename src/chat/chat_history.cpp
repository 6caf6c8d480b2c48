#include "chat/chat_history.hpp"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "chat/message_rules.hpp"
#include "chat/session_index.hpp"
#include "chat/session_paths.hpp"
#include "chat/transcript.hpp"
#include "chat/transcript_scan.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "tidewell-chat";
constexpr std::string_view kMainKey = "agent:main:main";

// The item one transcript line gives, if any.
template <class V>
std::optional<ChatHistoryItem> history_item(const V& line) {
  if (!rules::is_message_line(line)) return std::nullopt;
  MessageParts parts = rules::message_parts(line);
  if (!parts.role) return std::nullopt;
  std::string text = std::move(parts.text).value_or("");
  if (text.empty() && parts.images.empty()) return std::nullopt;
  const std::string& role = *parts.role;
  std::string shown;
  if (role == "user") {
    shown = "user";
  } else if (role == "assistant" || role == "agent") {
    shown = "assistant";
  } else {
    return std::nullopt;
  }
  return ChatHistoryItem{std::move(shown), std::move(text), rules::message_timestamp_ms(line),
                         std::move(parts.images)};
}

constexpr auto kHistoryItem = [](const auto& line) { return history_item(line); };

// Every item, oldest first.
std::vector<ChatHistoryItem> read_all_items(int fd) {
  std::vector<ChatHistoryItem> items;
  TranscriptScan scan;
  scan.forward(fd, kHistoryItem, [&](ChatHistoryItem item) {
    items.push_back(std::move(item));
    return true;
  });
  return items;
}

// The last `limit` items, oldest first. Each line stands on its own, so
// reading from the end until enough are found gives the same items as
// reading everything and dropping the oldest, without reading a long
// transcript whole.
std::vector<ChatHistoryItem> read_last_items(int fd, std::uint32_t limit) {
  std::vector<ChatHistoryItem> items;
  if (limit == 0) return items;
  TranscriptScan scan;
  scan.backward(fd, kHistoryItem, [&](ChatHistoryItem item) {
    items.push_back(std::move(item));
    return items.size() < limit;
  });
  std::reverse(items.begin(), items.end());
  return items;
}

// The entry of `key`; for the default key, when the index lacks it, the
// first entry (in key order) that names a session id.
const json* find_entry(const json& index, const std::string& key) {
  auto it = index.find(key);
  if (it != index.end()) return &*it;
  if (key != kMainKey) return nullptr;
  for (const auto& [_, entry] : index.items()) {
    if (session_id_of(entry) != nullptr) return &entry;
  }
  return nullptr;
}

UniqueFd open_transcript(const fs::path& transcript, const fs::path& state_dir,
                         const std::string& session_id) {
  UniqueFd fd = open_transcript_file(transcript.string());
  if (fd) return fd;
  // Older gateways kept every transcript in one folder of the state directory.
  fs::path legacy = state_dir / "sessions" / fmt::format("{}.jsonl", session_id);
  return open_transcript_file(legacy.string());
}

}  // namespace

ordered_json to_json(const ChatHistoryItem& item) {
  ordered_json out = ordered_json::object();
  out["role"] = item.role;
  out["text"] = item.text;
  if (item.timestamp) out["timestamp"] = *item.timestamp;
  if (!item.images.empty()) out["images"] = item.images;
  return out;
}

std::vector<ChatHistoryItem> get_tidewell_chat_history(std::optional<std::uint32_t> limit,
                                                       std::optional<std::string> session_key,
                                                       std::optional<std::string> agent_id) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return {};
  Result<fs::path> sessions_dir = agent_sessions_dir(*snap, agent_id.value_or("main"));
  if (!sessions_dir) return {};
  log_info(kService, fmt::format("get_tidewell_chat_history: sessions_dir={}", sessions_dir->string()));
  const fs::path index_path = session_index_path(*sessions_dir);
  log_info(kService, fmt::format("get_tidewell_chat_history: sessions_path={}", index_path.string()));
  Result<json> index = read_session_index(index_path, "Invalid sessions.json");
  if (!index) return {};

  const std::string key =
      session_key && !session_key->empty() ? *session_key : std::string(kMainKey);
  const json* entry = find_entry(*index, key);
  log_info(kService,
           fmt::format("get_tidewell_chat_history: session_key_found={}", entry != nullptr));
  const std::string* session_id = entry != nullptr ? session_id_of(*entry) : nullptr;
  if (session_id == nullptr) return {};
  log_info(kService, fmt::format("get_tidewell_chat_history: session_id={}", *session_id));

  std::optional<fs::path> named = resolve_transcript_path(*sessions_dir, *entry);
  if (!named) return {};
  const fs::path& transcript = *named;
  std::error_code ec;
  const bool exists = fs::exists(transcript, ec);
  log_info(kService, fmt::format("get_tidewell_chat_history: transcript_path={}, exists={}",
                                 transcript.string(), exists));
  UniqueFd fd = open_transcript(transcript, resolve_state_dir(*snap), *session_id);
  if (!fd) return {};

  std::vector<ChatHistoryItem> items =
      limit ? read_last_items(fd.get(), *limit) : read_all_items(fd.get());
  log_info(kService, fmt::format("get_tidewell_chat_history: loaded {} messages", items.size()));
  return items;
}

namespace commands {

Result<ordered_json> get_tidewell_chat_history(CommandContext& ctx) {
  std::vector<ChatHistoryItem> items = mossling::get_tidewell_chat_history(
      ctx.optional_u32("limit"), ctx.optional_text("sessionKey"), ctx.optional_text("agentId"));
  ordered_json out = ordered_json::array();
  for (const ChatHistoryItem& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace commands

}  // namespace mossling
