/*
 * Parses transcript lines into JSON trees and derives from them what is shown. Functions that take
 * a parsed value wrap it in a TreeValue and leave the decision to the shared templates in `rules`,
 * so a change of rule belongs there. The preview and preamble helpers work on plain text instead
 * and need no parsed line.
 */
#include "chat/transcript.hpp"

#include <fmt/format.h>

#include "chat/message_rules.hpp"
#include "chat/session_paths.hpp"
#include "chat/tree_value.hpp"
#include "core/outside_file.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {

UniqueFd open_transcript_file(const std::string& path) {
  Result<UniqueFd> fd = open_outside_file(path);
  // The reason for a failure is dropped here; callers can only test whether they got a descriptor.
  if (!fd) return UniqueFd();
  return std::move(fd).value();
}

namespace {

// A bracket's content in a time stamp: digits and "-:.TZ+", at least one.
bool is_time_stamp(std::string_view content) {
  if (content.empty()) return false;
  for (char c : content) {
    const bool ok = (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == 'T' ||
                    c == 'Z' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// r begins with "[": the text after "[<stamp>" + `closer`, when the first
// `closer` in r closes a valid stamp.
std::optional<std::string_view> after_stamp(std::string_view r, std::string_view closer) {
  // `closer` starts with "]" and r with "[", so `end` is at least 1 when found and `end - 1`
  // cannot wrap. Only the first closer counts: "[note] [2026] hi" gives nothing.
  std::size_t end = r.find(closer);
  if (end == std::string_view::npos || !is_time_stamp(r.substr(1, end - 1))) return std::nullopt;
  return r.substr(end + closer.size());
}

}  // namespace

std::optional<json> parse_transcript_line(std::string_view raw_line) {
  if (!is_valid_utf8(raw_line)) return std::nullopt;
  std::string_view line = trim_unicode_ws(raw_line);
  if (line.empty()) return std::nullopt;
  Result<json> value = parse_json(line);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

bool is_message_line(const json& line) { return rules::is_message_line(TreeValue(line)); }

std::optional<std::string> content_text(const json& value) { return rules::content_text(TreeValue(value)); }

MessageParts extract_message_parts(const json& line) { return rules::message_parts(TreeValue(line)); }

std::string shorten_preview(std::string_view text) {
  std::string_view trimmed = trim_unicode_ws(text);
  std::string_view head = take_chars(trimmed, 100);
  // The head is a prefix of the trimmed text, so equal byte sizes mean that nothing was cut.
  if (head.size() == trimmed.size()) return std::string(trimmed);
  return fmt::format("{}...", head);
}

std::string strip_user_preamble(std::string_view text) {
  std::string_view t = trim_unicode_ws(text);
  constexpr std::string_view kFenceThenStamp = "```\n\n[";
  if (std::size_t fence = t.find(kFenceThenStamp); fence != std::string_view::npos) {
    // Stepping back one byte keeps the "[" that after_stamp expects: the pattern has 6 bytes, so a
    // fence at 20 makes r start at 25.
    std::string_view r = t.substr(fence + kFenceThenStamp.size() - 1);
    if (auto rest = after_stamp(r, "] ")) return std::string(trim_unicode_ws(*rest));
    if (auto rest = after_stamp(r, "]\n")) return std::string(trim_unicode_ws(*rest));
  }
  // Also reached when the text after the fence had no valid stamp. "[2026-03-01T09:05Z] hi" gives
  // "hi"; here the rest is not trimmed again, so a second space after the bracket stays.
  if (t.starts_with('[')) {
    if (auto rest = after_stamp(t, "] ")) return std::string(*rest);
  }
  return std::string(t);
}

std::optional<std::uint64_t> message_timestamp_ms(const json& line) {
  return rules::message_timestamp_ms(TreeValue(line));
}

}  // namespace mossling
