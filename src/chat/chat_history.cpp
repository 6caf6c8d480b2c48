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

// The role the page shows for a message's role: users' and assistants'
// messages only.
std::optional<std::string> shown_role(std::optional<std::string_view> role) {
  if (role == "user") return "user";
  if (role == "assistant" || role == "agent") return "assistant";
  return std::nullopt;
}

// A line too long to show is a message of the role it names.
std::optional<std::string> too_long_role(const StreamedValue& line) {
  if (!rules::is_message_line(line)) return std::nullopt;
  return shown_role(rules::message_role(line));
}

// The item each transcript line gives, if any.
struct HistoryItemRule {
  template <class V>
  std::optional<ChatHistoryItem> operator()(const V& line) const {
    if (!rules::is_message_line(line)) return std::nullopt;
    MessageParts parts = rules::message_parts(line);
    if (!parts.role) return std::nullopt;
    std::string text = std::move(parts.text).value_or("");
    if (text.empty() && parts.images.empty()) return std::nullopt;
    std::optional<std::string> role = shown_role(*parts.role);
    if (!role) return std::nullopt;
    return ChatHistoryItem{std::move(*role), std::move(text), rules::message_timestamp_ms(line),
                           std::move(parts.images)};
  }
  std::optional<ChatHistoryItem> too_long(const StreamedValue& line, std::uint64_t bytes) const {
    std::optional<std::string> role = too_long_role(line);
    if (!role) return std::nullopt;
    return ChatHistoryItem{std::move(*role), rules::too_long_text(bytes), rules::message_timestamp_ms(line), {}};
  }
};

// ---- Whether a line gives an item, without making it ------------------------
//
// The rules of the item, reduced to what a count needs: only whether texts
// are empty is asked, so a long one is never read back.

// content_text of a value, reduced to: present or not, and not empty.
template <class V>
std::optional<bool> text_not_empty(const V& value) {
  if (std::optional<bool> empty = value.text_is_empty()) return !*empty;
  bool any = false;
  const bool array = value.each_element([&](const V& element) {
    std::optional<bool> empty = element.text_is_empty();
    if (!empty) {
      if (std::optional<V> text = element.member("text")) empty = text->text_is_empty();
    }
    any = any || (empty && !*empty);
  });
  if (!array || !any) return std::nullopt;
  return true;
}

template <class V>
bool is_image_part(const V& part) {
  std::optional<std::string_view> kind = rules::text_member(part, "type");
  auto text_member = [](const std::optional<V>& object, std::string_view key) {
    std::optional<V> value = object ? object->member(key) : std::nullopt;
    return value && value->text_is_empty().has_value();
  };
  if (kind == "image_url") return text_member(part.member("image_url"), "url");
  if (kind != "image") return false;
  if (text_member(part, "data")) return true;
  std::optional<V> source = part.member("source");
  return text_member(source, "data") && text_member(source, "media_type");
}

struct CountsRule {
  template <class V>
  std::optional<bool> operator()(const V& line) const {
    if (!rules::is_message_line(line) || !shown_role(rules::message_role(line))) return false;
    const V msg = rules::message_of(line);
    std::optional<V> content = msg.member("content");
    if (!content) content = line.member("content");
    std::optional<bool> text = text_not_empty(msg);
    if (!text && content) text = text_not_empty(*content);
    for (const V* holder : {&msg, &line}) {
      if (text) break;
      std::optional<V> field = holder->member("text");
      if (std::optional<bool> empty = field ? field->text_is_empty() : std::nullopt) text = !*empty;
    }
    if (text.value_or(false)) return true;
    bool image = false;
    if (content) content->each_element([&](const V& part) { image = image || is_image_part(part); });
    return image;
  }
  std::optional<bool> too_long(const StreamedValue& line, std::uint64_t) const {
    return too_long_role(line).has_value();
  }
};

// ---- Reading ---------------------------------------------------------------------

// Every item, oldest first.
std::vector<ChatHistoryItem> read_all_items(int fd) {
  std::vector<ChatHistoryItem> items;
  TranscriptScan scan;
  scan.keep_long_texts();  // every text is shown whole
  scan.forward(fd, HistoryItemRule{}, [&](ChatHistoryItem item) {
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
  scan.keep_long_texts();
  scan.backward(fd, HistoryItemRule{}, [&](ChatHistoryItem item) {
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

// The session's transcript, opened, logging each step; nothing when there is
// none to read.
UniqueFd open_history_transcript(const std::optional<std::string>& session_key,
                                 const std::optional<std::string>& agent_id) {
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
  return open_transcript(transcript, resolve_state_dir(*snap), *session_id);
}

void log_loaded(std::uint64_t count) {
  log_info(kService, fmt::format("get_tidewell_chat_history: loaded {} messages", count));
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
  UniqueFd fd = open_history_transcript(session_key, agent_id);
  if (!fd) return {};
  std::vector<ChatHistoryItem> items =
      limit ? read_last_items(fd.get(), *limit) : read_all_items(fd.get());
  log_loaded(items.size());
  return items;
}

std::uint64_t count_history_items(int fd, LineParse parse) {
  std::uint64_t count = 0;
  TranscriptScan scan(parse);
  scan.forward(fd, CountsRule{}, [&](bool counted) {
    if (counted) ++count;
    return true;
  });
  return count;
}

std::uint64_t count_tidewell_chat_history(std::optional<std::string> session_key,
                                          std::optional<std::string> agent_id) {
  UniqueFd fd = open_history_transcript(session_key, agent_id);
  if (!fd) return 0;
  const std::uint64_t count = count_history_items(fd.get());
  log_loaded(count);
  return count;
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
