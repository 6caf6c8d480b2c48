/*
 * Turns a nlohmann::json value into text by walking it recursively and appending to a single
 * string. writeValue picks the form by type and calls writeObject and writeArray, which call it
 * back one level deeper. Strings and keys go through writeString, which checks their UTF-8 before
 * copying. A failure anywhere throws JSONEncodingError out of prettyJSON, so a caller never
 * receives a partial document.
 */
#include "cli/json_writer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace tallyknot {
namespace {

using nlohmann::json;

// Length of the UTF-8 sequence starting at `pos`, or 0 when it is not one.
std::size_t sequenceLength(const std::string& text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  unsigned long codePoint = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  // The sequence is cut off by the end of the text; checking here keeps the loop below inside the
  // string.
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0u) != 0x80u) return 0;
    // Each following byte adds six bits. For C3 A9 the lead gives 3, and (3 << 6) | 0x29 is 0xE9.
    codePoint = (codePoint << 6) | (byte(pos + i) & 0x3Fu);
  }
  // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  static constexpr unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10FFFF) return 0;
  // Surrogates are not characters in UTF-8: ED A0 80 decodes to 0xD800 and is refused.
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

void writeString(const std::string& text, std::string& out) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = sequenceLength(text, pos);
    if (length == 0)
      throw JSONEncodingError(fmt::format("text is not valid UTF-8 at byte {}", pos));
    const char c = text[pos];
    // A longer sequence is copied whole. Below this branch c is a single ASCII byte, so the
    // comparisons cannot hit the middle of a character.
    if (length > 1) {
      out.append(text, pos, length);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '/') {
      out += "\\/";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
    pos += length;
  }
  out += '"';
}

// Declared ahead because objects and arrays contain values that may be objects or arrays again.
void writeValue(const json& value, int depth, std::string& out);

void writeIndent(int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// depth is the level of the object itself: members are indented one level more and the closing
// brace returns to depth. The opening brace is not indented, since it follows a key or an indent
// already written. Key order comes from the json object, which keeps its keys sorted.
void writeObject(const json& value, int depth, std::string& out) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first) out += ",\n";
    first = false;
    writeIndent(depth + 1, out);
    writeString(key, out);
    out += " : ";
    writeValue(member, depth + 1, out);
  }
  out += '\n';
  writeIndent(depth, out);
  out += '}';
}

void writeArray(const json& value, int depth, std::string& out) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  bool first = true;
  for (const json& element : value) {
    if (!first) out += ",\n";
    first = false;
    writeIndent(depth + 1, out);
    writeValue(element, depth + 1, out);
  }
  out += '\n';
  writeIndent(depth, out);
  out += ']';
}

void writeValue(const json& value, int depth, std::string& out) {
  switch (value.type()) {
    case json::value_t::object:
      writeObject(value, depth, out);
      return;
    case json::value_t::array:
      writeArray(value, depth, out);
      return;
    case json::value_t::string:
      writeString(value.get_ref<const std::string&>(), out);
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(value.get<long long>());
      return;
    // Kept apart from the signed case so that values above the largest long long are not turned
    // negative.
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<unsigned long long>());
      return;
    case json::value_t::number_float: {
      const double number = value.get<double>();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(number)) throw JSONEncodingError("number is not finite");
      out += fmt::format("{}", number);
      return;
    }
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  throw JSONEncodingError("value has no JSON form");
}

}  // namespace

std::string prettyJSON(const json& value) {
  std::string out;
  writeValue(value, 0, out);
  return out;
}

}  // namespace tallyknot
