#pragma once
// What a transcript line holds for the session list and the chat history,
// written once against a small view of a JSON value (TreeValue, TapeValue or
// StreamedValue: see line_parser.hpp), so that a line reads the same whether
// it was parsed into a tree, onto a tape, or while it was read from a file too
// long to hold. A long text of a streamed line is read back from the file only
// when a rule asks for it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "chat/transcript.hpp"
#include "core/pages_ahead.hpp"

namespace mossling::rules {

// A string member's text.
template <class V>
std::optional<std::string_view> text_member(const V& value, std::string_view key) {
  std::optional<V> member = value.member(key);
  return member ? member->text() : std::nullopt;
}

// A line's kind is `type`, or `kind` when there is no `type` key. A message
// line is not of kind "session" and either of kind "message" or carrying a
// `message` key.
template <class V>
bool is_message_line(const V& line) {
  std::optional<V> type = line.member("type");
  if (!type) type = line.member("kind");
  const std::optional<std::string_view> kind = type ? type->text() : std::nullopt;
  if (kind == "session") return false;
  if (kind == "message") return true;
  return line.member("message").has_value();
}

// Read a text whole.
inline constexpr std::size_t kWholeText = std::string_view::npos;

// A text's first `limit` bytes at most (cut at a character); `cut` is set
// when it went on. Of a text kept in the file, only that much is read.
template <class V>
std::optional<std::string_view> text_head(const std::optional<V>& value, std::size_t limit, bool& cut) {
  return value ? value->text_head(limit, cut) : std::nullopt;
}

// The same as a string of its own: of a long text read back from the file,
// the one made for it rather than a copy (a message of many megabytes).
template <class V>
std::optional<std::string> text_string(const V& value, std::size_t limit, bool& cut) {
  if constexpr (requires { value.take_text(limit, cut); }) {
    return value.take_text(limit, cut);
  } else {
    std::optional<std::string_view> text = value.text_head(limit, cut);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
}

// A text as it is; the text pieces of an array joined with "\n" (nothing
// when they add up to ""); nothing for any other value. Only its first
// `limit` bytes are read (see text_head).
template <class V>
std::optional<std::string> content_text(const V& value, std::size_t limit = kWholeText, bool* cut = nullptr) {
  bool went_on = false;
  if (std::optional<std::string> text = text_string(value, limit, went_on)) {
    if (cut != nullptr) *cut = went_on;
    return text;
  }
  // The pieces are joined once all are read: joined as they came, a text of
  // many long pieces was copied again at each growth.
  std::vector<std::string> pieces;
  std::size_t joined = 0;  // the size of the pieces joined
  const bool array = value.each_element([&](const V& element) {
    if (went_on) return;
    if (joined >= limit) {  // a further piece, if there is one, is past the limit
      std::optional<V> inner = element.member("text");
      went_on = element.text_is_empty().has_value() || (inner && inner->text_is_empty().has_value());
      return;
    }
    const std::size_t room = limit - joined - (joined == 0 ? 0 : 1);
    bool piece_cut = false;
    std::optional<std::string> piece = text_string(element, room, piece_cut);
    if (!piece) {
      if (std::optional<V> inner = element.member("text")) piece = text_string(*inner, room, piece_cut);
    }
    if (!piece) return;
    if (joined > 0) ++joined;  // a "\n" before it
    joined += piece->size();
    pieces.push_back(std::move(*piece));
    went_on = piece_cut;
  });
  if (!array || joined == 0) return std::nullopt;
  if (cut != nullptr) *cut = went_on;
  if (pieces.size() == 1) return std::move(pieces[0]);
  std::string out;
  out.reserve(joined);
  if (joined >= PagesAhead::kStep) ask_for_large_pages(out.data(), out.capacity());
  for (const std::string& piece : pieces) {
    if (!out.empty()) out += '\n';
    out += piece;
  }
  return out;
}

inline std::string data_url(std::string_view media_type, std::string_view data) {
  if (data.starts_with("data:")) return std::string(data);
  return fmt::format("data:{};base64,{}", media_type, data);
}

// The image of one content part, when it is one.
template <class V>
std::optional<std::string> image_of_part(const V& part) {
  const std::optional<std::string_view> type = text_member(part, "type");
  if (type == "image_url") {
    std::optional<V> image_url = part.member("image_url");
    std::optional<std::string_view> url = image_url ? text_member(*image_url, "url") : std::nullopt;
    if (url) return std::string(*url);
    return std::nullopt;
  }
  if (type != "image") return std::nullopt;
  if (std::optional<std::string_view> data = text_member(part, "data")) {
    const std::optional<std::string_view> mime = text_member(part, "mimeType");
    return data_url(mime ? *mime : std::string_view("image/jpeg"), *data);
  }
  std::optional<V> source = part.member("source");
  const std::optional<std::string_view> data = source ? text_member(*source, "data") : std::nullopt;
  const std::optional<std::string_view> media_type = source ? text_member(*source, "media_type") : std::nullopt;
  if (!data || !media_type) return std::nullopt;
  return data_url(*media_type, *data);
}

// The message of a line: its `message` member, or the line itself.
template <class V>
V message_of(const V& line) {
  const std::optional<V> in_line = line.member("message");
  return in_line ? *in_line : line;
}

// The role of a line's message, or of the line itself.
template <class V>
std::optional<std::string_view> message_role(const V& line) {
  if (std::optional<std::string_view> role = text_member(message_of(line), "role")) return role;
  return text_member(line, "role");
}

// The text of a line's message: its content's text, else a `text` of the
// message or of the line. Only the first `limit` bytes are read (see
// content_text).
template <class V>
std::optional<std::string> message_text(const V& line, std::size_t limit = kWholeText, bool* cut = nullptr) {
  const V message = message_of(line);
  std::optional<std::string> text = content_text(message, limit, cut);
  if (text) return text;
  std::optional<V> content = message.member("content");
  if (!content) content = line.member("content");
  if (content) text = content_text(*content, limit, cut);
  for (const V* holder : {&message, &line}) {
    if (text) break;
    bool went_on = false;
    std::optional<V> field = holder->member("text");
    if (std::optional<std::string> t = field ? text_string(*field, limit, went_on) : std::nullopt) {
      text = std::move(t);
      if (cut != nullptr) *cut = went_on;
    }
  }
  return text;
}

// The role, text and images of one line (object or not); never fails.
template <class V>
MessageParts message_parts(const V& line) {
  MessageParts parts;
  if (std::optional<std::string_view> role = message_role(line)) parts.role = std::string(*role);
  parts.text = message_text(line);
  std::optional<V> content = message_of(line).member("content");
  if (!content) content = line.member("content");
  if (content) {
    content->each_element([&](const V& part) {
      if (std::optional<std::string> image = image_of_part(part)) parts.images.push_back(std::move(*image));
    });
  }
  return parts;
}

// What every reader shows of a line longer than any of them may hold: the
// size in megabytes (of 1,000,000 bytes), to the nearest.
inline std::string too_long_text(std::uint64_t bytes) {
  return fmt::format("This message is too long to show ({} MB).", (bytes + 500'000) / 1'000'000);
}

// The line's time in milliseconds: its integer `timestamp` when it fits a
// signed 64-bit integer and is > 0, else `message.timestamp` as a number
// (truncated, saturated, NaN as 0) when > 0; values below 1e12 are seconds.
template <class V>
std::optional<std::uint64_t> message_timestamp_ms(const V& line) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  if (std::optional<V> stamp = line.member("timestamp")) {
    if (std::optional<std::uint64_t> n = stamp->whole_non_negative(); n && *n <= static_cast<std::uint64_t>(kMax))
      value = static_cast<std::int64_t>(*n);
  }
  if (value <= 0) {
    value = 0;
    const std::optional<V> message = line.member("message");
    const std::optional<V> inner = message ? message->member("timestamp") : std::nullopt;
    if (inner) {
      if (std::optional<std::uint64_t> n = inner->whole_non_negative()) {
        value = *n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(*n);
      } else if (std::optional<double> d = inner->number()) {
        // Truncation towards zero, saturating at the ends; NaN counts as 0.
        if (std::isnan(*d)) {
          value = 0;
        } else if (*d >= 9223372036854775807.0) {
          value = kMax;
        } else if (*d <= -9223372036854775808.0) {
          value = std::numeric_limits<std::int64_t>::min();
        } else {
          value = static_cast<std::int64_t>(*d);
        }
      }
    }
  }
  if (value <= 0) return std::nullopt;
  constexpr std::int64_t kMillisecondsFrom = 1'000'000'000'000;
  if (value < kMillisecondsFrom) return static_cast<std::uint64_t>(value) * 1000;
  return static_cast<std::uint64_t>(value);
}

}  // namespace mossling::rules
