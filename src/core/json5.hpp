#pragma once
// JSON5 reader into json (sorted keys). Accepts everything of JSON5:
// comments, trailing commas, single-quoted strings, ES5 identifier keys
// (with \u escapes), hex numbers, leading/trailing decimal point, explicit
// "+", Infinity and NaN, line continuations, and the extra white space (NBSP,
// BOM, U+2028/2029, other Zs). A repeated key keeps its last value.
#include <string_view>

#include "core/json.hpp"

namespace mossling {

// Errors read "<what> at line L column C" (column in characters, from 1);
// a text beyond `limits` is refused with the texts of check_json_limits.
Result<json> parse_json5(std::string_view text, const JsonLimits& limits = {});

}  // namespace mossling
