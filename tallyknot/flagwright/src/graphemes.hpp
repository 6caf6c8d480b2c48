#pragma once
// User-perceived characters (extended grapheme clusters) of UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace flagwright::detail {

// The clusters of `text` in order, as views into it. Ill-formed UTF-8 never
// fails: each ill-formed sequence stands alone as a cluster of its own bytes.
std::vector<std::string_view> split_graphemes(std::string_view text);

// Whether the first user-perceived character of `text` is a plain "-".
bool starts_with_dash(std::string_view text);

}  // namespace flagwright::detail
