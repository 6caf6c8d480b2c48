// The JSON layout: escapes, nesting, UTF-8 checking.

#include "cli/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tallyknot {
namespace {

using nlohmann::json;

// Pins the exact text prettyJSON produces and the strings it rejects. Quotes, backslashes, slashes
// and control characters are escaped, while other valid UTF-8, even U+2028 and an emoji, passes
// through as raw bytes.
TEST(JsonWriter, EscapesAndKeepsNonAsciiText) {
  const json value =
      json{{"text", "a/b \"q\" \\ \b\f\n\r\t \x1f caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"}};
  EXPECT_EQ(
      prettyJSON(value),
      "{\n  \"text\" : \"a\\/b \\\"q\\\" \\\\ \\b\\f\\n\\r\\t \\u001f caf\xC3\xA9 \xE2\x80\xA8 "
      "\xF0\x9F\x98\x80\"\n}");
}

TEST(JsonWriter, NestsWithTwoSpacesAndSortsKeysByBytes) {
  // The keys are given out of order on purpose: by byte value "B" (0x42) sorts before "a" (0x61).
  // Empty objects and arrays stay on one line.
  const json value = json{{"b", json::array({1, json::object(), json::array()})},
                          {"a", nullptr},
                          {"B", -3},
                          {"c", true}};
  EXPECT_EQ(prettyJSON(value),
            "{\n"
            "  \"B\" : -3,\n"
            "  \"a\" : null,\n"
            "  \"b\" : [\n"
            "    1,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\" : true\n"
            "}");
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  const char* bad[] = {
      "\xFF",              // never valid
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong "/"
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
  };
  for (const char* text : bad) {
    // Building the json value does not check its bytes; the error comes when the text is written.
    EXPECT_THROW(prettyJSON(json(std::string{text})), JSONEncodingError) << text;
  }
}

}  // namespace
}  // namespace tallyknot
