#pragma once
// Trimming for text already known to be valid UTF-8 (transcript lines after
// their check, stream lines after lossy decoding). It looks only at the
// characters it removes and the one it stops at, so a multi-megabyte line
// costs no more than a short one; core's trim_unicode_ws walks the whole
// text to stay safe on ill-formed bytes.
#include <string_view>

namespace mossling {

// Unicode White_Space removed from both ends; `s` must be valid UTF-8.
std::string_view trim_valid_utf8_ws(std::string_view s);

}  // namespace mossling
