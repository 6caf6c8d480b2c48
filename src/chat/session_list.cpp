#include "chat/session_list.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "chat/message_rules.hpp"
#include "chat/session_index.hpp"
#include "chat/session_paths.hpp"
#include "chat/transcript.hpp"
#include "chat/transcript_scan.hpp"
#include "core/unicode.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

enum class KeyKind { kMain, kApp, kSubagent, kOther };

KeyKind kind_of_key(std::string_view key, std::string_view main_key) {
  if (key == main_key) return KeyKind::kMain;
  if (key.find(":mossling-") != std::string_view::npos) return KeyKind::kApp;
  if (key.find(":subagent:") != std::string_view::npos) return KeyKind::kSubagent;
  return KeyKind::kOther;
}

bool is_webchat(const json* value) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == "webchat";
}

const json* nested(const json& entry, std::string_view outer, std::string_view inner) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(outer);
  if (it == entry.end() || !it->is_object()) return nullptr;
  auto in = it->find(inner);
  return in == it->end() ? nullptr : &*in;
}

const json* direct(const json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

// Sub-agents are listed only when they belong to the web chat.
bool belongs_to_webchat(const json& entry) {
  return is_webchat(direct(entry, "channel")) || is_webchat(direct(entry, "lastChannel")) ||
         is_webchat(nested(entry, "deliveryContext", "channel")) ||
         is_webchat(nested(entry, "origin", "provider")) ||
         is_webchat(nested(entry, "origin", "surface"));
}

// A string trimmed, when it is one and not blank.
std::optional<std::string> trimmed_text(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view t = trim_unicode_ws(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string label_of(KeyKind kind, std::string_view key, const json& entry) {
  switch (kind) {
    case KeyKind::kMain:
      if (auto label = trimmed_text(nested(entry, "origin", "label"))) return *label;
      if (auto to = trimmed_text(nested(entry, "deliveryContext", "to"))) return *to;
      return "Main session";
    case KeyKind::kApp:
      return trimmed_text(direct(entry, "label")).value_or("");
    default: {
      if (auto label = trimmed_text(direct(entry, "label")))
        return fmt::format("Subagent: {}", *label);
      return fmt::format("Subagent: {}", key.substr(key.rfind(':') + 1));
    }
  }
}

std::uint64_t updated_at_of(const json& entry) {
  const json* value = direct(entry, "updatedAt");
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return 0;
}

// The text of a line that can give a preview: a user's or an assistant's
// message with a text that is not empty. Only its head is read: a preview
// shows 100 characters after the block a channel puts before a user's words,
// and this holds both with room to spare.
constexpr std::size_t kPreviewTextBytes = 64 * 1024;

struct PreviewLine {
  bool assistant;
  std::string text;
  bool cut = false;  // the text goes on past what was read
};

// Whether a message line's role is an assistant's (true) or a user's (false);
// nothing for any other.
template <class V>
std::optional<bool> is_assistant(const V& line) {
  if (!rules::is_message_line(line)) return std::nullopt;
  const std::optional<std::string_view> role = rules::message_role(line);
  if (role == "assistant" || role == "agent") return true;
  if (role == "user") return false;
  return std::nullopt;
}

struct PreviewRule {
  template <class V>
  std::optional<PreviewLine> operator()(const V& line) const {
    const std::optional<bool> assistant = is_assistant(line);
    if (!assistant) return std::nullopt;
    bool cut = false;
    std::optional<std::string> text = rules::message_text(line, kPreviewTextBytes, &cut);
    if (!text || text->empty()) return std::nullopt;
    return PreviewLine{*assistant, std::move(*text), cut};
  }
  // A line too long to show is previewed as the history shows it.
  std::optional<PreviewLine> too_long(const StreamedValue& head, std::uint64_t bytes) const {
    const std::optional<bool> assistant = is_assistant(head);
    if (!assistant) return std::nullopt;
    return PreviewLine{*assistant, rules::too_long_text(bytes)};
  }
};

// The preview of a text; one that goes on past what was read is more than a
// preview shows, so it ends in "..." too.
std::string preview_of(std::string_view text, bool cut) {
  std::string preview = shorten_preview(text);
  const std::string_view trimmed = trim_unicode_ws(text);
  if (cut && take_chars(trimmed, 100).size() == trimmed.size()) preview += "...";
  return preview;
}

// Reads the transcript from the top until both previews are found.
void read_previews(const fs::path& transcript, ChatSessionSummary& summary, TranscriptScan& scan) {
  UniqueFd fd = open_transcript_file(transcript.string());
  if (!fd) return;
  scan.forward(fd.get(), PreviewRule{}, [&](PreviewLine line) {
    if (line.assistant && !summary.first_assistant_message) {
      summary.first_assistant_message = preview_of(line.text, line.cut);
    } else if (!line.assistant && !summary.first_user_message) {
      summary.first_user_message = preview_of(strip_user_preamble(line.text), line.cut);
    }
    return !(summary.first_user_message && summary.first_assistant_message);
  });
}

// A heavy user's index lists thousands of sessions, each with its own small
// transcript to open; most of the listing's time is spent waiting on those
// opens and reads, so they are read side by side. Each session's previews
// depend on its own transcript only: the list is the same either way.
constexpr std::size_t kParallelPreviewsFrom = 64;
constexpr unsigned kMaxPreviewThreads = 8;

struct PreviewJob {
  ChatSessionSummary* summary;
  fs::path transcript;
};

void read_all_previews(std::vector<PreviewJob>& jobs) {
  const unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxPreviewThreads);
  if (jobs.size() < kParallelPreviewsFrom || threads < 2) {
    TranscriptScan scan;
    for (PreviewJob& job : jobs) read_previews(job.transcript, *job.summary, scan);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    try {
      TranscriptScan scan;  // one per thread, kept from transcript to transcript
      for (std::size_t i = next++; i < jobs.size(); i = next++)
        read_previews(jobs[i].transcript, *jobs[i].summary, scan);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      next = jobs.size();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

ordered_json to_json(const ChatSessionSummary& summary) {
  ordered_json out = ordered_json::object();
  out["sessionKey"] = summary.session_key;
  out["label"] = summary.label;
  out["updatedAt"] = summary.updated_at;
  if (summary.first_user_message) out["firstUserMessage"] = *summary.first_user_message;
  if (summary.first_assistant_message)
    out["firstAssistantMessage"] = *summary.first_assistant_message;
  return out;
}

Result<std::vector<ChatSessionSummary>> list_chat_sessions(const EnvSnapshot& snap,
                                                           std::string_view agent_id) {
  Result<fs::path> sessions_dir = agent_sessions_dir(snap, agent_id);
  if (!sessions_dir) return Err(sessions_dir.error());
  Result<json> index =
      read_session_index(session_index_path(*sessions_dir), "Invalid sessions.json JSON5");
  if (!index) return Err(index.error());

  const std::string main_key = fmt::format("agent:{}:main", agent_id);
  std::vector<ChatSessionSummary> list;
  std::vector<std::pair<std::size_t, fs::path>> transcripts;  // list index, path
  for (const auto& [key, entry] : index->items()) {
    KeyKind kind = kind_of_key(key, main_key);
    if (kind == KeyKind::kOther) continue;
    if (kind == KeyKind::kSubagent && !belongs_to_webchat(entry)) continue;
    ChatSessionSummary summary;
    summary.session_key = key == "agent:main:main" ? "main" : key;
    summary.label = label_of(kind, key, entry);
    summary.updated_at = updated_at_of(entry);
    if (session_id_of(entry) != nullptr) {
      if (auto transcript = resolve_transcript_path(*sessions_dir, entry))
        transcripts.emplace_back(list.size(), std::move(*transcript));
    }
    list.push_back(std::move(summary));
  }
  std::vector<PreviewJob> jobs;
  jobs.reserve(transcripts.size());
  for (auto& [at, path] : transcripts) jobs.push_back({&list[at], std::move(path)});
  read_all_previews(jobs);

  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.updated_at > b.updated_at;
  });
  return list;
}

namespace commands {

Result<ordered_json> get_tidewell_active_chat_sessions(CommandContext& ctx) {
  const std::string agent_id = ctx.optional_text("agentId").value_or("main");
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  Result<std::vector<ChatSessionSummary>> list = list_chat_sessions(*snap, agent_id);
  if (!list) return Err(list.error());
  ordered_json out = ordered_json::array();
  for (const ChatSessionSummary& summary : *list) out.push_back(to_json(summary));
  return out;
}

}  // namespace commands

}  // namespace mossling
