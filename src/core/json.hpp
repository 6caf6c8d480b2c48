#pragma once
// JSON for the whole program.
// - json: objects keep their keys in sorted (byte-wise) order; used for
//   configuration trees and everything written back to disk whole.
// - ordered_json: keeps insertion order; for records with a fixed key order.
// Serialisation never throws: invalid UTF-8 in a text becomes an error text.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace mossling {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// What JSON from outside (another process, a file, the network) may cost us:
// its length and its nesting, both checked before a tree is built. Every
// reader below takes them, so a caller only names a limit when its input has
// a bound of its own (a request body, an index that grows with use).
struct JsonLimits {
  // Nested arrays and objects: [] is one level, [[]] two.
  std::size_t max_depth = 128;
  std::size_t max_bytes = 64 * 1024 * 1024;
};

// Nothing when `text` keeps within `limits`, else why not: "text of {} bytes
// exceeds the limit of {} bytes" or "nesting deeper than {} levels at line {}
// column {}". A scan of the bytes, nothing allocated; for parsers that take
// no limits of their own (run it first, then parse).
Result<void> check_json_limits(std::string_view text, const JsonLimits& limits = {});

// The two halves, for readers that check the nesting as they go (JSON5):
// the length check, and the text of a nesting fault without where it lies
// ("nesting deeper than {} levels").
Result<void> check_json_size(std::string_view text, const JsonLimits& limits);
std::string json_depth_error_text(std::size_t max_depth);

// Strict JSON; a guarded key given twice in the outermost object is an error (for
// data whose producer must not be second-guessed about which value counts); other
// repeated keys keep their last value.
Result<json> parse_json_strict(std::string_view text,
                               std::initializer_list<std::string_view> guarded_keys,
                               const JsonLimits& limits = {});

// Strict JSON syntax; a repeated key keeps its last value.
Result<json> parse_json(std::string_view text, const JsonLimits& limits = {});

// The same, keeping each object's keys in the order written: for a file of
// another program's that is edited and written back in its own order.
Result<ordered_json> parse_ordered_json(std::string_view text, const JsonLimits& limits = {});

// Two blanks per level, ": " after keys, {} and [] when empty, no final line
// feed. The text of a file: a number JSON cannot hold (Infinity, NaN, read
// from JSON5) fails as "{dotted path} is Infinity, which JSON cannot hold"
// rather than being written as null.
Result<std::string> to_pretty_json(const json& value);
Result<std::string> to_pretty_json(const ordered_json& value);

// No blanks or line breaks.
Result<std::string> to_compact_json(const json& value);
Result<std::string> to_compact_json(const ordered_json& value);

// `text` as a JSON string, as a compact dump writes it ("a\"b\n"), any
// invalid UTF-8 in it replaced by U+FFFD. Plain text is only wrapped in quotes.
std::string quoted_json_text(std::string_view text);

// The four characters JSON allows between its tokens.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value at `path`, a chain of object keys from `root`; nullptr when a key
// is missing or a value on the way is not an object.
const json* find_json_path(const json& root, std::initializer_list<std::string_view> path);
json* find_json_path(json& root, std::initializer_list<std::string_view> path);

// The object at `path`, inserting an empty object for each missing key on the
// way and in place of each null; nullptr when `root` or a value on the way (or
// at the end) exists with another type. Nothing is inserted below such a value.
json* make_json_object_path(json& root, std::initializer_list<std::string_view> path);

// The value at `path` when it is a text.
const std::string* find_json_text(const json& root, std::initializer_list<std::string_view> path);

// An exception text of nlohmann without its "[json.exception.xxx.nnn] " tag.
std::string json_error_text(const std::exception& e);

}  // namespace mossling
