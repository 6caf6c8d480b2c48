#pragma once
// Telling why a key path of a JSON document cannot be written: the words a
// set-up command answers with when a value of another type is in the way.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mossling {

// What keeps make_json_object_path from reaching `path`: the first value on
// the way (the top level first) that exists and is not an object, told as
// "the top level is an array" or "gateway.auth is a text"; nothing when the
// path can be made.
std::optional<std::string> json_object_path_blocker(const json& root,
                                                     std::initializer_list<std::string_view> path);

enum class JsonKind { object, array };

// What stands where a setting of `kind` would go at `path`: a value of another
// type on the way ("plugins is a number, not an object") or at `path` itself
// ("plugins.allow is a text, not an array"); nothing when every value there is
// missing, null or of the kind wanted. The set-up commands keep such a value
// of the user's and name it with these words.
std::optional<std::string> json_kind_mismatch(const json& root, std::initializer_list<std::string_view> path,
                                              JsonKind kind);

// The kind of a JSON value as a sentence names it: "an object", "an array",
// "a text", "a number", "a boolean" or "null".
std::string_view json_kind_text(const json& value);

}  // namespace mossling
