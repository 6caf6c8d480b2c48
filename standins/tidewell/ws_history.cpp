/*
 * Turns a session's transcript file into a history answer, and writes test entries into such a
 * transcript. Reading goes line by line: each line is parsed and reduced to a message or skipped,
 * the newest ones are kept, and those alone are shaped as the knobs ask. Both directions first
 * bring the session key to its canonical form, so they meet at the same transcript.
 */
#include "ws_history.hpp"

#include <algorithm>
#include <fstream>

#include "knobs.hpp"
#include "session_store.hpp"

namespace tidewell_standin {

namespace {

using nlohmann::json;

// The history entry of one transcript line, or null for headers and other lines.
json entry_of_line(const json& line) {
  // A line that does not parse arrives as a discarded value, which is not an object, so it is
  // skipped like any other line without a message.
  if (!line.is_object()) return nullptr;
  auto msg = line.find("message");
  if (msg != line.end() && msg->is_object()) {
    json entry = *msg;
    // The message's own timestamp wins; the line's is used when the message has none.
    if (!entry.contains("timestamp") && line.contains("timestamp")) entry["timestamp"] = line["timestamp"];
    return entry.contains("role") ? entry : json(nullptr);
  }
  if (!line.contains("role")) return nullptr;
  json entry = line;
  // These keys describe the transcript line and not the message, so they are left out when the
  // line itself is the message.
  for (const char* key : {"type", "id", "parentId"}) entry.erase(key);
  return entry;
}

// Images are left out of history answers unless the knob says "0".
bool omit_images() {
  auto v = knob("TIDEWELL_FAKE_WS_OMIT_IMAGES");
  return !v || (*v != "0" && *v != "false" && *v != "no");
}

// The index is the position within the answer, not in the transcript. In the "mixed" shape the odd
// ones are wrapped, so the second, fourth and so on.
json shaped(json entry, std::size_t index) {
  if (omit_images() && entry.contains("content") && entry["content"].is_array()) {
    for (auto& part : entry["content"]) {
      std::string type = part.is_object() ? part.value("type", "") : "";
      // The whole part is replaced, so image data and any other fields in it are gone from the
      // answer.
      if (type == "image" || type == "image_url") part = {{"type", "image"}, {"omitted", true}};
    }
  }
  if (knob("TIDEWELL_FAKE_WS_HISTORY_TIMESTAMPS").value_or("ms") == "iso" && entry.contains("timestamp") &&
      entry["timestamp"].is_number()) {
    // Only numeric timestamps are converted; one that is already text passes unchanged.
    entry["timestamp"] = iso_utc_ms(entry["timestamp"].get<std::int64_t>());
  }
  std::string shape = knob("TIDEWELL_FAKE_WS_HISTORY_SHAPE").value_or("flat");
  bool wrap = shape == "wrapped" || (shape == "mixed" && index % 2 == 1);
  return wrap ? json({{"message", entry}}) : entry;
}

}  // namespace

json read_history(const std::filesystem::path& state, const std::string& session_key, long long limit) {
  std::string key = canonical_session_key(session_key);
  json messages = json::array();
  // A limit of 0 or less becomes 1.
  limit = std::clamp(limit, 1LL, kMaxHistoryEntries);
  if (auto path = session_transcript(state, key)) {
    std::vector<json> entries;
    std::ifstream in(*path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      json entry = entry_of_line(json::parse(line, nullptr, false));
      if (!entry.is_null()) entries.push_back(std::move(entry));
    }
    // With 1200 entries and a limit of 1000, reading starts at 200 and the shaping index runs from
    // 0 to 999.
    std::size_t from = entries.size() > static_cast<std::size_t>(limit) ? entries.size() - limit : 0;
    for (std::size_t i = from; i < entries.size(); ++i) messages.push_back(shaped(std::move(entries[i]), i - from));
  }
  return {{"sessionKey", key}, {"messages", messages}};
}

mossling::Result<int> seed_history(const std::filesystem::path& state, const std::string& session_key,
                                   const json& entries) {
  if (!entries.is_array()) return mossling::Err("entries must be a list");
  std::vector<TranscriptMessage> lines;
  std::int64_t ms = now_ms();
  for (const auto& e : entries) {
    if (!e.is_object()) return mossling::Err("every entry must be an object");
    json inner = e.contains("message") && e["message"].is_object() ? e["message"] : e;
    // The entry goes through text because the transcript takes the ordered JSON type. Lines are
    // collected first, so a bad entry returns an error before anything is appended.
    lines.push_back({nlohmann::ordered_json::parse(inner.dump()), ms});
  }
  auto r = append_transcript_messages(state, canonical_session_key(session_key), "webchat", lines);
  if (!r) return mossling::Err(r.error());
  return static_cast<int>(lines.size());
}

}  // namespace tidewell_standin
