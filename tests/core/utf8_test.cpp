#include "core/utf8.hpp"
#include "core/vector_width.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mossling {
namespace {

#define R "\xEF\xBF\xBD"  // U+FFFD

TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Unicode's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" R R R "b" R "c" R R "d"},
      {"\xC0\xAF", R R},                        // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", R R R},                  // overlong three-byte form
      {"\xED\xA0\x80", R R R},                  // a surrogate
      {"\xF4\x90\x80\x80", R R R R},            // above U+10FFFF
      {"\xF0\x9F\x98", R},                      // truncated at the end: one subpart
      {"\xE2\x82" "x", R "x"},                  // truncated in the middle
      {"\xFF\xFE", R R},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Cuts, BytesAndCharactersStopAtBoundaries) {
  std::string s = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!";  // h é € 😀 !
  EXPECT_EQ(truncate_utf8_bytes(s, 0), "");
  EXPECT_EQ(truncate_utf8_bytes(s, 2), "h");
  EXPECT_EQ(truncate_utf8_bytes(s, 3), "h\xC3\xA9");
  EXPECT_EQ(truncate_utf8_bytes(s, 8), "h\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(truncate_utf8_bytes(s, 100), s);
  EXPECT_EQ(take_chars(s, 3), "h\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(take_chars(s, 4), "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(s, 99), s);
  EXPECT_EQ(count_chars(s), 5u);

  std::vector<char32_t> chars;
  for (char32_t c : Utf8Chars("a\xC3\xA9\xFF" "b")) chars.push_back(c);
  EXPECT_EQ(chars, (std::vector<char32_t>{U'a', U'\u00E9', 0xFFFD, U'b'}));

  std::string built;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t(0xD800)}) append_utf8(built, c);
  EXPECT_EQ(built, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" R);
}

#undef R

// Fed in pieces cut at every place, the check answers as is_valid_utf8 of the
// whole: characters split between pieces count once, a character left
// unfinished at the end does not.
TEST(Utf8Check, AnswersAsTheWholeForEveryCut) {
  const std::string texts[] = {
      "plain", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80", "a\xC3", "\xE2\x82",
      "\xC3\x28", "\xF8\x88\x80\x80\x80", "\xED\xA0\x80", "\xC0\xAF", "\x80", "", "\xF4\x90\x80\x80",
  };
  for (const std::string& text : texts) {
    for (std::size_t a = 0; a <= text.size(); ++a) {
      for (std::size_t b = a; b <= text.size(); ++b) {
        Utf8Check check;
        check.feed(std::string_view(text).substr(0, a));
        check.feed(std::string_view(text).substr(a, b - a));
        check.feed(std::string_view(text).substr(b));
        EXPECT_EQ(check.valid(), is_valid_utf8(text)) << testing::PrintToString(text) << " cut at " << a << ", " << b;
      }
    }
  }
}

// Long runs of plain text are checked many bytes at a time: a character
// anywhere in one, at every width the check takes, is judged as alone.
TEST(Utf8Check, FindsACharacterAnywhereInALongRunAtEveryWidth) {
  const std::string characters[] = {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80"};
  for (const VectorWidth width : {VectorWidth::basic, VectorWidth::avx2}) {
    narrow_vector_width(width);
    for (const std::string& character : characters) {
      for (std::size_t at = 0; at <= 130; ++at) {
        const std::string text = std::string(at, 'a') + character + std::string(70, 'b');
        Utf8Check check;
        check.feed(text);
        EXPECT_EQ(is_valid_utf8(text), is_valid_utf8(character)) << testing::PrintToString(character) << " at " << at;
        EXPECT_EQ(check.valid(), is_valid_utf8(character)) << testing::PrintToString(character) << " at " << at;
      }
    }
  }
  narrow_vector_width(VectorWidth::avx512);
}

}  // namespace
}  // namespace mossling
