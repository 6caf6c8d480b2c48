#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "core/utf8.hpp"

namespace mossling {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

bool is_unicode_white_space(char32_t c) {
  // Most text is ASCII, whose White_Space is tab to carriage return and the
  // space; asking ICU for every character is what made trimming slow.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_start_unicode_ws(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    DecodedChar d = decode_utf8(s.substr(pos));
    if (!d.valid || !is_unicode_white_space(d.cp)) break;
    pos += d.size;
  }
  return s.substr(pos);
}

std::string_view trim_end_unicode_ws(std::string_view s) {
  // Backwards from the end, looking only at what is removed and the character
  // it stops at. A byte that is not a continuation byte always starts a
  // decoded unit (an ill-formed sequence never takes one in), so the last
  // such byte is a boundary whatever came before; and white space is a
  // well-formed character of at most four bytes, so the last one starts at
  // most three continuation bytes from the end.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && is_continuation(s[start])) --start;
    DecodedChar d = decode_utf8(s.substr(start));
    if (!d.valid || d.size != s.size() - start || !is_unicode_white_space(d.cp)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string_view trim_unicode_ws(std::string_view s) {
  return trim_end_unicode_ws(trim_start_unicode_ws(s));
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_letter_or_digit(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_letters_digits_or(std::string_view s, std::u32string_view others) {
  for (char32_t c : Utf8Chars(s)) {
    if (others.find(c) == std::u32string_view::npos && !is_letter_or_digit(c)) return false;
  }
  return true;
}

namespace {

using CaseMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view s, CaseMap map) {
  std::u16string in;
  in.reserve(s.size());
  for (char32_t c : Utf8Chars(s)) {
    if (c < 0x10000) {
      in.push_back(static_cast<char16_t>(c));
    } else {
      in.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      in.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  const auto* src = reinterpret_cast<const UChar*>(in.data());
  auto src_len = static_cast<int32_t>(in.size());
  std::vector<UChar> out(in.size() + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = map(out.data(), static_cast<int32_t>(out.size()), src, src_len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(n));
    status = U_ZERO_ERROR;
    n = map(out.data(), n, src, src_len, "", &status);
  }
  if (U_FAILURE(status)) return std::string(s);
  std::string result;
  result.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(out.data(), i, n, c);
    append_utf8(result, static_cast<char32_t>(c));
  }
  return result;
}

}  // namespace

std::string to_lower_full(std::string_view s) { return map_case(s, u_strToLower); }
std::string to_upper_full(std::string_view s) { return map_case(s, u_strToUpper); }

}  // namespace mossling
