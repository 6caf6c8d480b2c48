/*
 * Turns allow-list text into sender entries and locates a channel's object in the gateway
 * configuration. The read path collapses its failures into an empty answer, while the edit path
 * reports an error or hands back a pointer into the caller's own tree. The path helpers only build
 * names and touch no file.
 */
#include "channels/channel_config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json5.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {

namespace fs = std::filesystem;

std::vector<std::string> normalize_allow_list(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // On the last piece `comma` is npos and the oversized count is clamped to the end of the text.
    // After a trailing comma `start` equals the size, which substr accepts: "a," gives "a" and an
    // empty piece.
    std::string_view piece = trim_unicode_ws(text.substr(start, comma - start));
    std::string entry;
    if (piece.starts_with('+')) {
      for (char c : piece)
        if (c == '+' || (c >= '0' && c <= '9')) entry += c;
    } else {
      entry = piece;
    }
    // Tested after filtering, yet a piece such as "+abc" still survives as a bare "+".
    if (!entry.empty()) entries.push_back(std::move(entry));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return entries;
}

std::vector<std::string> text_elements(const json& list) {
  std::vector<std::string> texts;
  if (!list.is_array()) return texts;
  for (const json& item : list)
    if (item.is_string()) texts.push_back(item.get<std::string>());
  return texts;
}

std::string join_senders(const std::vector<std::string>& senders) {
  return fmt::format("{}", fmt::join(senders, ", "));
}

std::optional<json> read_channel_config(std::string_view home) {
  Result<std::string> text = read_text_file(tidewell_config_path(home));
  if (!text) return std::nullopt;
  Result<json> root = parse_json5(*text);
  if (!root || !root->is_object()) return std::nullopt;
  return std::move(root).value();
}

Result<json*> channel_entry(json& root, std::string_view name, const json& created_as,
                            bool* created) {
  if (!root.contains("channels")) root["channels"] = json::object();
  json& channels = root["channels"];
  // A `channels` key holding null counts as present, so it is refused here, not replaced.
  if (!channels.is_object()) return Err("channels is not an object");
  auto it = channels.find(name);
  if (it == channels.end()) {
    it = channels.emplace(std::string(name), created_as).first;
    // Never set to false here, so the caller initialises it.
    if (created != nullptr) *created = true;
  }
  if (!it->is_object()) return Err(fmt::format("channels.{} is not an object", name));
  // Points into `root`: valid only while that entry stays in place.
  return &*it;
}

fs::path telegram_allow_from_path(std::string_view home) {
  return fs::path(home) / ".tidewell" / "credentials" / "telegram-default-allowFrom.json";
}

fs::path whatsapp_creds_path(std::string_view home) {
  return fs::path(home) / ".tidewell" / "credentials" / "whatsapp" / "default" / "creds.json";
}

}  // namespace mossling
