// GCC 12 at -O1 with the sanitizers reports the moves of std::variant inside
// Result<ArgValue> as maybe-uninitialized (a known false positive of its
// std::variant); the pragma has to come before the headers to cover them.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <optional>

#include <fmt/format.h>

#include "app/command.hpp"

namespace mossling {
namespace {

// Puts the key before the command, the reverse of the parameter order. A missing `level` reads:
// invalid args `level` for command `write_log`: command write_log missing required key level.
std::string frame(std::string_view command, std::string_view key, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

// An optional kind added to ArgKind has to be listed here as well, or its absent and null values
// are rejected.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalU32 ||
         kind == ArgKind::OptionalTextList;
}

// How the reader names the value it found, for the wrong-value reason.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return fmt::format("the number {}", v.dump());
    // The parser stores non-negative integers as unsigned, so this case holds negative ones, or
    // signed values that were built in code.
    case json::value_t::number_integer:
      if (v.get<std::int64_t>() < 0) return fmt::format("the negative integer {}", v.dump());
      return fmt::format("the integer {}", v.dump());
    case json::value_t::number_unsigned: return fmt::format("the integer {}", v.dump());
    default: return "a binary value";
  }
}

std::string expected_wrong(std::string_view expected, const json& v) {
  return fmt::format("expected {}, found {}", expected, found(v));
}

// Separates a value of the right type but too big from one of the wrong type. For a 32-bit
// argument, 4294967296 is called out of range, while -1 and 1.5 are only named as found.
std::string expected_integer(std::string_view expected, const json& v) {
  bool too_large = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (too_large) return fmt::format("expected {}, found {}, which is out of range", expected, found(v));
  return expected_wrong(expected, v);
}

// A JSON integer (no fraction, no exponent) that fits below `max`.
std::optional<std::uint64_t> as_unsigned(const json& v, std::uint64_t max) {
  std::uint64_t n = 0;
  // Both integer representations are accepted, but a float is not, even a whole one: 5.0 gives
  // nullopt.
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // The limit itself passes: with UINT32_MAX, 4294967295 is accepted and 4294967296 is not.
  if (n > max) return std::nullopt;
  return n;
}

// Expects a value that is present; decode_argument has already dealt with absent keys and with
// null for optional kinds. Errors come back bare, and the caller adds the key and command.
Result<ArgValue> decode_value(const json& v, const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: {
      if (!v.is_string()) return Err(expected_wrong("a string", v));
      const std::string& text = v.get_ref<const std::string&>();
      // The limit counts bytes of UTF-8, not characters, and 0 means no limit.
      if (spec.max_bytes > 0 && text.size() > spec.max_bytes)
        return Err(fmt::format("a string of {} bytes, more than the {} this command takes", text.size(),
                               spec.max_bytes));
      return ArgValue(text);
    }
    case ArgKind::U32:
    case ArgKind::OptionalU32: {
      auto n = as_unsigned(v, UINT32_MAX);
      if (!n) return Err(expected_integer("an unsigned 32-bit integer", v));
      return ArgValue(static_cast<std::uint32_t>(*n));
    }
    case ArgKind::U64: {
      auto n = as_unsigned(v, UINT64_MAX);
      if (!n) return Err(expected_integer("an unsigned 64-bit integer", v));
      return ArgValue(*n);
    }
    case ArgKind::TextList:
    case ArgKind::OptionalTextList: {
      if (!v.is_array()) return Err(expected_wrong("a list of strings", v));
      std::vector<std::string> list;
      list.reserve(v.size());
      for (size_t i = 0; i < v.size(); ++i) {
        // The first element that is not a string rejects the whole list: ["a", 3] reports the
        // integer 3 at index 1.
        if (!v[i].is_string())
          return Err(fmt::format("{} at index {}", expected_wrong("a list of strings", v[i]), i));
        list.push_back(v[i].get<std::string>());
      }
      return ArgValue(std::move(list));
    }
    case ArgKind::State: break;
  }
  return ArgValue();
}

}  // namespace

Result<ArgValue> decode_argument(std::string_view command, const ArgSpec& spec,
                                 const CommandArgs& args) {
  // Comes before the payload check, so a command that takes only state can be called with a bytes
  // payload.
  if (spec.kind == ArgKind::State) return ArgValue();
  // A bytes payload has no keys to look up, so even an optional argument is rejected here instead
  // of counting as absent.
  if (args.bytes_payload) {
    return Err(frame(command, spec.key,
                     fmt::format("command {} expected a value for key {} but the IPC call used a "
                                 "bytes payload",
                                 command, spec.key)));
  }
  const json* value = nullptr;
  // Any other JSON value, such as null or an array, counts as an object without keys.
  if (args.value.is_object()) {
    auto it = args.value.find(spec.key);
    if (it != args.value.end()) value = &*it;
  }
  // Null means absent for optional kinds only. A required text given null goes on to decode_value
  // and fails with "expected a string, found null".
  if (value != nullptr && is_optional(spec.kind) && value->is_null()) value = nullptr;
  if (value == nullptr) {
    if (is_optional(spec.kind)) return ArgValue();
    return Err(frame(command, spec.key,
                     fmt::format("command {} missing required key {}", command, spec.key)));
  }
  Result<ArgValue> decoded = decode_value(*value, spec);
  if (!decoded) return Err(frame(command, spec.key, decoded.error()));
  return decoded;
}

}  // namespace mossling
