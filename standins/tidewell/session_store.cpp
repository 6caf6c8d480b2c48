#include "session_store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

using ojson = nlohmann::ordered_json;

namespace {

fs::path transcript_path_of(const fs::path& sessions_dir, const nlohmann::json& entry) {
  auto file = entry.find("sessionFile");
  if (file != entry.end() && file->is_string()) {
    std::string t = trim(file->get<std::string>());
    if (!t.empty()) return t[0] == '/' ? fs::path(t) : sessions_dir / t;
  }
  return sessions_dir / (entry.at("sessionId").get<std::string>() + ".jsonl");
}

nlohmann::json new_entry(const fs::path& sessions_dir, const ChatTurn& turn) {
  std::string id = random_uuid();
  return {{"sessionId", id},
          {"sessionFile", (sessions_dir / (id + ".jsonl")).string()},
          {"chatType", "direct"},
          {"thinkingLevel", "low"},
          {"lastChannel", turn.channel},
          {"origin", {{"provider", turn.channel}, {"surface", turn.channel}}}};
}

std::string header_line(const std::string& id, std::int64_t ms) {
  ojson h = {{"type", "session"}, {"version", 3}, {"id", id}, {"timestamp", iso_utc_ms(ms)},
             {"cwd", env_value("HOME").value_or("/")}};
  return h.dump() + "\n";
}

std::string message_lines(const ChatTurn& turn, std::int64_t ms) {
  std::string user_id = random_uuid().substr(0, 8);
  ojson user = {
      {"type", "message"}, {"id", user_id}, {"parentId", nullptr}, {"timestamp", iso_utc_ms(ms)},
      {"message",
       {{"role", "user"},
        {"content", ojson::array({{{"type", "text"}, {"text", fmt::format("[{}] {}", iso_utc_seconds(ms), turn.user_text)}}})},
        {"timestamp", ms}}}};
  std::int64_t reply_ms = ms + 1;
  double cost = static_cast<double>(turn.usage.input_tokens + turn.usage.output_tokens) * 0.00001;
  ojson assistant = {
      {"type", "message"}, {"id", random_uuid().substr(0, 8)}, {"parentId", user_id},
      {"timestamp", iso_utc_ms(reply_ms)},
      {"message",
       {{"role", "assistant"},
        {"content", ojson::array({{{"type", "text"}, {"text", turn.reply_text}}})},
        {"model", kStandinModel},
        {"usage",
         {{"input_tokens", turn.usage.input_tokens}, {"output_tokens", turn.usage.output_tokens},
          {"cache_tokens", 0}, {"cost", {{"total", cost}}}}},
        {"timestamp", reply_ms}}}};
  auto dump = [](const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); };
  return dump(user) + "\n" + dump(assistant) + "\n";
}

}  // namespace

std::string agent_of_session_key(std::string_view key) {
  if (key.rfind("agent:", 0) == 0) {
    auto end = key.find(':', 6);
    if (end != std::string_view::npos && end > 6) return std::string(key.substr(6, end - 6));
  }
  return "main";
}

Result<fs::path> record_chat_turn(const fs::path& state, const ChatTurn& turn) {
  std::string key = turn.session_key.empty() ? std::string(kMainSessionKey) : turn.session_key;
  fs::path dir = agent_sessions_dir(state, agent_of_session_key(key));
  fs::path index = dir / "sessions.json";
  FileLock lock(index);

  nlohmann::json root = nlohmann::json::object();
  std::error_code ec;
  if (fs::exists(index, ec)) {
    auto doc = read_json5_file(index);
    if (!doc) return Err(doc.error());
    if (!doc->is_object()) return Err("sessions.json root is not an object");
    root = std::move(*doc);
  }
  nlohmann::json& entry = root[key];
  if (entry.is_null()) entry = new_entry(dir, turn);
  if (!entry.is_object()) return Err(fmt::format("sessions.json entry {} is not an object", key));
  if (!entry.contains("sessionId") || !entry["sessionId"].is_string()) entry["sessionId"] = random_uuid();

  std::int64_t ms = now_ms();
  fs::path transcript = transcript_path_of(dir, entry);
  std::string lines;
  if (!fs::exists(transcript, ec)) lines = header_line(entry["sessionId"].get<std::string>(), ms);
  lines += message_lines(turn, ms);
  if (auto r = append_text(transcript, lines); !r) return Err(r.error());

  entry["updatedAt"] = ms + 1;
  if (auto r = write_json_file(index, root); !r) return Err(r.error());
  return transcript;
}

}  // namespace tidewell_standin
