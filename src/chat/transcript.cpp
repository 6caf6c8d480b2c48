#include "chat/transcript.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "chat/session_paths.hpp"
#include "core/outside_file.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {

UniqueFd open_transcript_file(const std::string& path) {
  Result<UniqueFd> fd = open_outside_file(path);
  if (!fd) return UniqueFd();
  return std::move(fd).value();
}

namespace {

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string data_url(std::string_view media_type, const std::string& data) {
  if (data.starts_with("data:")) return data;
  return fmt::format("data:{};base64,{}", media_type, data);
}

// The image of one content part, when it is one.
std::optional<std::string> image_of_part(const json& part) {
  const std::string* type = string_member(part, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "image_url") {
    const json* image_url = member(part, "image_url");
    if (image_url == nullptr) return std::nullopt;
    if (const std::string* url = string_member(*image_url, "url")) return *url;
    return std::nullopt;
  }
  if (*type != "image") return std::nullopt;
  if (const std::string* data = string_member(part, "data")) {
    const std::string* mime = string_member(part, "mimeType");
    return data_url(mime != nullptr ? std::string_view(*mime) : "image/jpeg", *data);
  }
  const json* source = member(part, "source");
  if (source == nullptr) return std::nullopt;
  const std::string* data = string_member(*source, "data");
  const std::string* media_type = string_member(*source, "media_type");
  if (data == nullptr || media_type == nullptr) return std::nullopt;
  return data_url(*media_type, *data);
}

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

bool is_message_line(const json& line) {
  const json* type = member(line, "type");
  if (type == nullptr) type = member(line, "kind");
  const bool is_string = type != nullptr && type->is_string();
  if (is_string && type->get_ref<const std::string&>() == "session") return false;
  if (is_string && type->get_ref<const std::string&>() == "message") return true;
  return member(line, "message") != nullptr;
}

std::optional<std::string> content_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string out;
  for (const json& element : value) {
    const std::string* piece = nullptr;
    if (element.is_string()) {
      piece = element.get_ptr<const std::string*>();
    } else {
      piece = string_member(element, "text");
    }
    if (piece == nullptr) continue;
    if (!out.empty()) out += '\n';
    out += *piece;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

MessageParts extract_message_parts(const json& line) {
  const json* in_line = member(line, "message");
  const json& message = in_line != nullptr ? *in_line : line;

  MessageParts parts;
  if (const std::string* role = string_member(message, "role")) {
    parts.role = *role;
  } else if (const std::string* line_role = string_member(line, "role")) {
    parts.role = *line_role;
  }

  const json* content = member(message, "content");
  if (content == nullptr) content = member(line, "content");

  parts.text = content_text(message);
  if (!parts.text && content != nullptr) parts.text = content_text(*content);
  if (!parts.text) {
    if (const std::string* t = string_member(message, "text")) parts.text = *t;
  }
  if (!parts.text) {
    if (const std::string* t = string_member(line, "text")) parts.text = *t;
  }

  if (content != nullptr && content->is_array()) {
    for (const json& part : *content) {
      if (std::optional<std::string> image = image_of_part(part)) parts.images.push_back(*image);
    }
  }
  return parts;
}

std::string shorten_preview(std::string_view text) {
  std::string_view trimmed = trim_unicode_ws(text);
  std::string_view head = take_chars(trimmed, 100);
  if (head.size() == trimmed.size()) return std::string(trimmed);
  return fmt::format("{}...", head);
}

std::string strip_user_preamble(std::string_view text) {
  std::string_view t = trim_unicode_ws(text);
  constexpr std::string_view kFenceThenStamp = "```\n\n[";
  if (std::size_t fence = t.find(kFenceThenStamp); fence != std::string_view::npos) {
    std::string_view r = t.substr(fence + kFenceThenStamp.size() - 1);
    if (auto rest = after_stamp(r, "] ")) return std::string(trim_unicode_ws(*rest));
    if (auto rest = after_stamp(r, "]\n")) return std::string(trim_unicode_ws(*rest));
  }
  if (t.starts_with('[')) {
    if (auto rest = after_stamp(t, "] ")) return std::string(*rest);
  }
  return std::string(t);
}

std::optional<std::uint64_t> message_timestamp_ms(const json& line) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  const json* stamp = member(line, "timestamp");
  if (stamp != nullptr && stamp->is_number_unsigned()) {
    auto n = stamp->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(kMax)) value = static_cast<std::int64_t>(n);
  } else if (stamp != nullptr && stamp->is_number_integer()) {
    value = stamp->get<std::int64_t>();
  }
  if (value <= 0) {
    value = 0;
    const json* message = member(line, "message");
    const json* inner = message != nullptr ? member(*message, "timestamp") : nullptr;
    if (inner != nullptr && inner->is_number_unsigned()) {
      auto n = inner->get<std::uint64_t>();
      value = n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
    } else if (inner != nullptr && inner->is_number_integer()) {
      value = inner->get<std::int64_t>();
    } else if (inner != nullptr && inner->is_number_float()) {
      double d = inner->get<double>();
      // Truncation towards zero, saturating at the ends; NaN counts as 0.
      if (std::isnan(d)) {
        value = 0;
      } else if (d >= 9223372036854775807.0) {
        value = kMax;
      } else if (d <= -9223372036854775808.0) {
        value = std::numeric_limits<std::int64_t>::min();
      } else {
        value = static_cast<std::int64_t>(d);
      }
    }
  }
  if (value <= 0) return std::nullopt;
  constexpr std::int64_t kMillisecondsFrom = 1'000'000'000'000;
  if (value < kMillisecondsFrom) return static_cast<std::uint64_t>(value) * 1000;
  return static_cast<std::uint64_t>(value);
}

}  // namespace mossling
