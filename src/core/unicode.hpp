#pragma once
// Unicode properties and case mapping (ICU). Texts are UTF-8; ill-formed
// bytes count as U+FFFD.
#include <string>
#include <string_view>

namespace mossling {

// The White_Space property.
bool is_unicode_white_space(char32_t c);
// White_Space trimmed from both ends / the start / the end.
std::string_view trim_unicode_ws(std::string_view s);
std::string_view trim_start_unicode_ws(std::string_view s);
std::string_view trim_end_unicode_ws(std::string_view s);

// The Alphabetic property.
bool is_alphabetic(char32_t c);
// General categories Nd, Nl, No.
bool is_numeric(char32_t c);
// A letter or digit in the Unicode sense: alphabetic or numeric.
bool is_letter_or_digit(char32_t c);
// Whether every character of `s` is a letter or digit, or one of `others`
// (true for the empty text).
bool is_letters_digits_or(std::string_view s, std::u32string_view others);

// Full case mapping in the root locale (one character may become several:
// "ß" upper-cases to "SS"; a final sigma lower-cases to "ς").
std::string to_lower_full(std::string_view s);
std::string to_upper_full(std::string_view s);

}  // namespace mossling
