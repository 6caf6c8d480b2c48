#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace mossling {
namespace {

TEST(Unicode, TrimRemovesWhiteSpacePropertyOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\xC2\xA0" "nbsp\xE3\x80\x80", "nbsp"},             // U+00A0, U+3000
      {"\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"},          // U+2028, U+2029, U+0085
      {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},        // nor is the BOM
      {" \xFF ", "\xFF"},
      {" \t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_ws(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start_unicode_ws("  a "), "a ");
  EXPECT_EQ(trim_end_unicode_ws("  a "), "  a");
}

TEST(Unicode, AsciiWhiteSpaceIsTabToCarriageReturnAndSpace) {
  // U+001C..U+001F are separators but not White_Space.
  for (char32_t c = 0; c < 0x80; ++c) {
    const bool expected = c == U' ' || (c >= U'\t' && c <= U'\r');
    EXPECT_EQ(is_unicode_white_space(c), expected) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'\u0085', U'\u00A0', U'\u1680', U'\u2028', U'\u3000'})
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<uint32_t>(c);
}

// The end is trimmed backwards; on ill-formed text it must still keep exactly
// what a walk from the start keeps: everything up to the end of the last unit
// that is not white space, an ill-formed subpart counting as such a unit.
std::string_view trim_end_walking_forwards(std::string_view s) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    DecodedChar d = decode_utf8(s.substr(pos));
    pos += d.size;
    if (!d.valid || !is_unicode_white_space(d.cp)) keep = pos;
  }
  return s.substr(0, keep);
}

TEST(Unicode, TrimEndKeepsWhatAForwardWalkKeepsOnIllFormedText) {
  // Enough to spell U+0085, U+00A0, U+2028, a four-byte character (F0 90 80 80)
  // and their truncations, stray continuation bytes and bytes that start nothing.
  const std::string alphabet = " a\xC2\x85\xA0\xE2\x80\xA8\xF0\x90\xFF";
  std::vector<std::string> texts = {""};
  for (std::size_t length = 1, first = 0; length <= 5; ++length) {
    const std::size_t last = texts.size();
    for (std::size_t i = first; i < last; ++i)
      for (char byte : alphabet) texts.push_back(texts[i] + byte);
    first = last;
  }
  int mismatches = 0;
  for (const std::string& text : texts) {
    if (trim_end_unicode_ws(text) == trim_end_walking_forwards(text)) continue;
    ADD_FAILURE() << "trim_end_unicode_ws differs on " << ::testing::PrintToString(text);
    if (++mismatches == 10) break;
  }
}

TEST(Unicode, LetterOrDigitInTheUnicodeSense) {
  for (char32_t c : {U'a', U'Z', U'\u00E9', U'\u4E2D', U'\u0663', U'\u216B', U'\u00BD', U'7', U'\u0345'})
    EXPECT_TRUE(is_letter_or_digit(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U'_', U'-', U' ', U'.', U'\U0001F600', U'\u200D'})
    EXPECT_FALSE(is_letter_or_digit(c)) << static_cast<uint32_t>(c);
  EXPECT_TRUE(is_letters_digits_or("", U""));
  EXPECT_TRUE(is_letters_digits_or("\u039Ca-7_\u0663", U"-_"));
  EXPECT_FALSE(is_letters_digits_or("a b", U"-_"));
  EXPECT_FALSE(is_letters_digits_or("a\xFF", U"-"));  // ill-formed: U+FFFD is no letter
}

TEST(Unicode, FullCaseMappingInTheRootLocale) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"Hello", "hello", "HELLO"},
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},                 // ß → SS
      {"\xCE\x8C\xCE\xA3\xCE\x9F\xCE\xA3", "\xCF\x8C\xCF\x83\xCE\xBF\xCF\x82",  // final sigma
       "\xCE\x8C\xCE\xA3\xCE\x9F\xCE\xA3"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                               // İ: root, not Turkish
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},                               // ﬁ ligature
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},          // Deseret, outside the BMP
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_full(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper_full(c.in), c.upper) << c.in;
  }
}

}  // namespace
}  // namespace mossling
