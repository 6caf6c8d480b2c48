#include "core/unicode.hpp"

#include <gtest/gtest.h>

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

TEST(Unicode, LetterOrDigitInTheUnicodeSense) {
  for (char32_t c : {U'a', U'Z', U'\u00E9', U'\u4E2D', U'\u0663', U'\u216B', U'\u00BD', U'7', U'\u0345'})
    EXPECT_TRUE(is_letter_or_digit(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U'_', U'-', U' ', U'.', U'\U0001F600', U'\u200D'})
    EXPECT_FALSE(is_letter_or_digit(c)) << static_cast<uint32_t>(c);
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
