/*
 * Checks the plain text helpers for HTTP answers: status texts, decoding of bodies and the first
 * line of a text.
 */
#include "chat/http_text.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

TEST(HttpText, StatusTexts) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(405), "405 Method Not Allowed");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // A code without a known reason keeps its number and gets a fixed placeholder.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// The charset is found in either letter case, quoted or followed by other parameters. With none,
// or an unknown one, the body is read as UTF-8 and each bad byte here becomes U+FFFD, so \xff\xfe
// gives two.
TEST(HttpText, BodiesAreDecodedByTheirCharset) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"plain", "", "plain"},
      {"caf\xc3\xa9", "text/plain; charset=utf-8", "café"},
      {"caf\xe9", "text/plain; charset=\"ISO-8859-1\"", "café"},
      {"caf\xe9", "text/plain;CHARSET=latin1;format=flowed", "café"},
      {"\x82\xa0", "text/plain; charset=Shift_JIS", "あ"},
      {"bad \xff\xfe", "application/json", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bad \xff", "text/plain; charset=x-unknown", "bad \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
}

TEST(HttpText, FirstLine) {
  EXPECT_EQ(first_line(""), "");
  EXPECT_EQ(first_line("one"), "one");
  EXPECT_EQ(first_line("one\r\ntwo"), "one");
  // Only the one carriage return next to the line feed is dropped.
  EXPECT_EQ(first_line("one\r\r\ntwo"), "one\r");
  EXPECT_EQ(first_line("\ntwo"), "");
}

}  // namespace
}  // namespace mossling
