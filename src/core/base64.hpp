#pragma once
// Base64 with the standard alphabet of RFC 4648 (A-Z, a-z, 0-9, "+", "/").
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// Padded with "=" to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// Strict decoding: the length is a multiple of four, "=" appears only as the
// one or two final characters the length requires, the bits a final symbol
// leaves over are zero, and nothing else (no white space, no line breaks) is
// allowed. The error describes the first fault ("Invalid symbol 10, offset 4").
Result<std::string> base64_decode(std::string_view text);

}  // namespace mossling
