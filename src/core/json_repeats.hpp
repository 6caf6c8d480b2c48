#pragma once
// Strict JSON reading that refuses a key given twice, object by object:
// for files whose records must not be second-guessed about which of two
// values counts, while other parts of the same file stay lenient.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace mossling {

// Where an object lies in a document: the keys leading to it from the root,
// "[]" standing for each array element on the way ({} for the root itself,
// {"permissions", "[]"} for each object of a top-level "permissions" list).
using JsonPlace = std::vector<std::string>;
// Whether a key given twice in the object at that place makes the text invalid.
using RepeatedKeyRule = std::function<bool(const JsonPlace& place, std::string_view key)>;

// Strict JSON; a key given twice is an error ("duplicate key \"{}\" in object")
// where `refuse` says so, and otherwise keeps its last value.
Result<json> parse_json_refusing_repeats(std::string_view text, const RepeatedKeyRule& refuse,
                                         const JsonLimits& limits = {});

}  // namespace mossling
