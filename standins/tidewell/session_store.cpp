/*
 * Keeps chat sessions on disk as a sessions.json index per agent plus one JSON-lines transcript
 * per session. A session key selects the agent's directory and the index entry, and the entry
 * leads to the transcript. record_chat_turn builds a user and an assistant message and passes them
 * to append_transcript_messages, which holds a lock on the index while it reads the index, appends
 * to the transcript and writes the index back. session_transcript follows the same path for lookup
 * only.
 */
#include "session_store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

using ojson = nlohmann::ordered_json;

namespace {

// A non-blank sessionFile wins: an absolute path is used as it is, a relative one is resolved
// against the sessions directory. Otherwise the name comes from sessionId, which the caller must
// already have checked to be a string, since at() and get() throw if it is not.
fs::path transcript_path_of(const fs::path& sessions_dir, const nlohmann::json& entry) {
  auto file = entry.find("sessionFile");
  if (file != entry.end() && file->is_string()) {
    std::string t = trim(file->get<std::string>());
    if (!t.empty()) return t[0] == '/' ? fs::path(t) : sessions_dir / t;
  }
  return sessions_dir / (entry.at("sessionId").get<std::string>() + ".jsonl");
}

nlohmann::json new_entry(const fs::path& sessions_dir, std::string_view channel) {
  std::string id = random_uuid();
  return {{"sessionId", id},
          {"sessionFile", (sessions_dir / (id + ".jsonl")).string()},
          {"chatType", "direct"},
          {"thinkingLevel", "low"},
          {"lastChannel", channel},
          {"origin", {{"provider", channel}, {"surface", channel}}}};
}

std::string header_line(const std::string& id, std::int64_t ms) {
  ojson h = {{"type", "session"}, {"version", 3}, {"id", id}, {"timestamp", iso_utc_ms(ms)},
             {"cwd", env_value("HOME").value_or("/")}};
  return h.dump() + "\n";
}

std::string dump_line(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// A missing index is an empty one, so the first session can be created. An unreadable or
// non-object index is an error, which stops append_transcript_messages before it could overwrite
// that file.
Result<nlohmann::json> read_index(const fs::path& index) {
  std::error_code ec;
  if (!fs::exists(index, ec)) return nlohmann::json::object();
  auto doc = read_json5_file(index);
  if (!doc) return Err(doc.error());
  if (!doc->is_object()) return Err("sessions.json root is not an object");
  return std::move(*doc);
}

}  // namespace

std::string agent_of_session_key(std::string_view key) {
  if (key.rfind("agent:", 0) == 0) {
    // The search starts at 6, just past "agent:". For "agent:ops:main" it finds the colon at 9 and
    // yields "ops"; "agent:ops" has no second colon and "agent::x" has an empty name, so both
    // yield "main".
    auto end = key.find(':', 6);
    if (end != std::string_view::npos && end > 6) return std::string(key.substr(6, end - 6));
  }
  return "main";
}

std::string canonical_session_key(std::string_view key) {
  std::string t = trim(key);
  if (t.empty() || t == "main") return std::string(kMainSessionKey);
  return t;
}

nlohmann::ordered_json user_message(std::string_view text, std::int64_t ms) {
  return {{"role", "user"}, {"content", ojson::array({{{"type", "text"}, {"text", text}}})}, {"timestamp", ms}};
}

nlohmann::ordered_json assistant_message(std::string_view text, const Usage& usage, std::int64_t ms) {
  // A flat made-up rate for input and output alike: 300 + 200 tokens cost 0.005.
  double cost = static_cast<double>(usage.input_tokens + usage.output_tokens) * 0.00001;
  return {{"role", "assistant"},
          {"content", ojson::array({{{"type", "text"}, {"text", text}}})},
          {"model", kStandinModel},
          {"usage",
           {{"input_tokens", usage.input_tokens}, {"output_tokens", usage.output_tokens}, {"cache_tokens", 0},
            {"cost", {{"total", cost}}}}},
          {"timestamp", ms}};
}

Result<AppendedLines> append_transcript_messages(const fs::path& state, std::string_view session_key,
                                                 std::string_view channel,
                                                 const std::vector<TranscriptMessage>& messages,
                                                 const std::optional<std::string>& parent_id) {
  std::string key = session_key.empty() ? std::string(kMainSessionKey) : std::string(session_key);
  fs::path dir = agent_sessions_dir(state, agent_of_session_key(key));
  fs::path index = dir / "sessions.json";
  // Taken before the index is read and held until return, so that callers using this lock cannot
  // lose each other's index updates between the read and the write.
  FileLock lock(index);

  auto root = read_index(index);
  if (!root) return Err(root.error());
  // operator[] inserts null for an unknown key, which the next line takes as a new session.
  // `entry` refers into `root`, so changes to it are saved when `root` is written.
  nlohmann::json& entry = (*root)[key];
  if (entry.is_null()) entry = new_entry(dir, channel);
  if (!entry.is_object()) return Err(fmt::format("sessions.json entry {} is not an object", key));
  if (!entry.contains("sessionId") || !entry["sessionId"].is_string()) entry["sessionId"] = random_uuid();

  std::error_code ec;
  fs::path transcript = transcript_path_of(dir, entry);
  std::int64_t first_ms = messages.empty() ? now_ms() : messages.front().at_ms;
  std::string lines;
  // Only a transcript that does not exist yet gets a header. It goes into the same append as the
  // messages and carries the first message's time.
  if (!fs::exists(transcript, ec)) lines = header_line(entry["sessionId"].get<std::string>(), first_ms);
  AppendedLines out{transcript, parent_id.value_or("")};
  std::optional<std::string> parent = parent_id;
  for (const auto& m : messages) {
    std::string id = random_uuid().substr(0, 8);
    ojson line = {{"type", "message"}, {"id", id},
                  {"parentId", parent ? ojson(*parent) : ojson(nullptr)},
                  {"timestamp", iso_utc_ms(m.at_ms)},
                  {"message", m.message}};
    lines += dump_line(line) + "\n";
    // Chains the messages: with parent p and new ids a and b, the parentId values are p and a, and
    // last_id ends as b. Without a parent the first one is null.
    parent = id;
    out.last_id = id;
  }
  // The transcript goes first, so a failed append leaves the stored index unchanged.
  if (auto r = append_text(transcript, lines); !r) return Err(r.error());

  entry["updatedAt"] = messages.empty() ? first_ms : messages.back().at_ms;
  if (auto r = write_json_file(index, *root); !r) return Err(r.error());
  return out;
}

Result<fs::path> record_chat_turn(const fs::path& state, const ChatTurn& turn) {
  // One clock reading serves the whole turn. The reply is dated 1 ms later, which keeps the two
  // messages in order by time and makes updatedAt ms + 1.
  std::int64_t ms = now_ms();
  std::string stamped = fmt::format("[{}] {}", iso_utc_seconds(ms), turn.user_text);
  auto r = append_transcript_messages(state, turn.session_key, turn.channel,
                                      {{user_message(stamped, ms), ms},
                                       {assistant_message(turn.reply_text, turn.usage, ms + 1), ms + 1}});
  if (!r) return Err(r.error());
  return r->transcript;
}

std::optional<fs::path> session_transcript(const fs::path& state, std::string_view session_key) {
  std::string key = canonical_session_key(session_key);
  fs::path dir = agent_sessions_dir(state, agent_of_session_key(key));
  auto root = read_index(dir / "sessions.json");
  // An unreadable index, an unknown key and an entry without a string sessionId all give nullopt.
  // A returned path does not prove that the transcript file exists.
  if (!root) return std::nullopt;
  auto it = root->find(key);
  if (it == root->end() || !it->is_object() || !it->contains("sessionId") || !(*it)["sessionId"].is_string()) {
    return std::nullopt;
  }
  return transcript_path_of(dir, *it);
}

}  // namespace tidewell_standin
