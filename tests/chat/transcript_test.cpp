/*
 * Checks the helpers that take one transcript line from raw text to what is shown of it. A line is
 * first parsed, then judged to be a message or not, and from a message come its role, text, image
 * URLs and time; two more helpers shorten a preview and cut a preamble off user text. The tests
 * are tables of inputs and expected values with no shared state, and absence (nullopt) is kept
 * apart from an empty string throughout.
 */
#include "chat/transcript.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

// Blank, torn and non-object lines yield nothing instead of throwing, so one bad line need not
// stop the reading of a file.
TEST(Transcript, ParsesOnlyWholeJsonObjectLines) {
  // Blanks around the object and the carriage return of a CRLF ending are accepted.
  EXPECT_TRUE(parse_transcript_line("  {\"type\":\"message\"}\r"));
  EXPECT_FALSE(parse_transcript_line(""));
  EXPECT_FALSE(parse_transcript_line(" \t "));
  EXPECT_FALSE(parse_transcript_line("[1,2]"));
  EXPECT_FALSE(parse_transcript_line("{\"type\":\"mess"));
  // Transcript lines are strict JSON: the JSON5 quoting that runs.json may use is refused here.
  EXPECT_FALSE(parse_transcript_line("{'json5': true}"));
  // The byte 0xFF never occurs in valid UTF-8, so the line is refused although its JSON structure
  // is complete.
  EXPECT_FALSE(parse_transcript_line("{\"text\":\"\xff\"}"));
}

// `type` decides when present, otherwise `kind`. The word "message" is enough by itself and
// "session" rules a line out even with a `message` member; with other values the presence of that
// member decides, and null counts as present.
TEST(Transcript, MessageLineRule) {
  struct Case {
    const char* line;
    bool message;
  } cases[] = {
      {R"({"type":"message"})", true},
      {R"({"kind":"message"})", true},
      {R"({"type":"session","message":{}})", false},
      {R"({"kind":"session","message":{}})", false},
      {R"({"type":"toolCall","message":{}})", true},
      {R"({"type":7,"message":null})", true},
      {R"({"type":null,"kind":"message"})", false},  // type present: kind is not looked at
      {R"({"role":"user","content":"hi"})", false},
      {R"({"type":"custom"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_message_line(json::parse(c.line)), c.message) << c.line;
}

TEST(Transcript, ContentText) {
  // An empty string is a text, which differs from having no text at all.
  EXPECT_EQ(content_text(json("")), "");
  // The image and the number add nothing, not even a separator, but the empty string does count as
  // a part and leaves the final line feed.
  EXPECT_EQ(content_text(json::parse(R"(["a",{"text":"b"},{"type":"image"},7,""])")), "a\nb\n");
  // A separator goes in only once some text has been gathered, so an empty first part leaves no
  // leading line feed.
  EXPECT_EQ(content_text(json::parse(R"(["",{"text":"x"}])")), "x");
  EXPECT_EQ(content_text(json::parse(R"([{"type":"image"}])")), std::nullopt);
  EXPECT_EQ(content_text(json::parse(R"({"text":"object"})")), std::nullopt);
}

// The `message` object is asked first and the line fills in what it lacks: with role 7 and text
// "t" inside, the role comes from the line and the text stays "t". A `message` that is a plain
// string is itself the text.
TEST(Transcript, ExtractMessageParts) {
  struct Case {
    const char* line;
    std::optional<std::string> role;
    std::optional<std::string> text;
    // Image URLs in content order. Bare data without a `mimeType` is taken as JPEG and data that
    // is already a data URL is kept as it is, while data under `source` without a `media_type` is
    // dropped.
    std::vector<std::string> images;
  } cases[] = {
      {R"({"type":"message","message":{"role":"user","content":"hello"}})", "user", "hello", {}},
      {R"({"message":{"role":"agent","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})",
       "agent", "a\nb", {}},
      {R"({"type":"message","role":"assistant","content":"on the line"})", "assistant",
       "on the line", {}},
      {R"({"message":"just text","role":"user"})", "user", "just text", {}},
      {R"({"message":{"role":7,"text":"t"},"role":"user","text":"line text"})", "user", "t", {}},
      {R"({"message":{},"text":"line text"})", std::nullopt, "line text", {}},
      {R"({"message":{"role":"user","content":[
          {"type":"image","data":"QUJD"},
          {"type":"image","data":"QUJD","mimeType":"image/png"},
          {"type":"image","data":"data:image/gif;base64,R0lG"},
          {"type":"image","source":{"type":"base64","media_type":"image/webp","data":"UklG"}},
          {"type":"image","data":7,"source":{"media_type":"image/png","data":"data:image/png;base64,iVBO"}},
          {"type":"image","source":{"data":"no type"}},
          {"type":"image_url","image_url":{"url":"https://example.invalid/a.png"}},
          {"type":"image_url","image_url":"not an object"},
          {"type":"file","data":"x"},
          {"data":"no type"}]}})",
       "user", std::nullopt,
       {"data:image/jpeg;base64,QUJD", "data:image/png;base64,QUJD", "data:image/gif;base64,R0lG",
        "data:image/webp;base64,UklG", "data:image/png;base64,iVBO", "https://example.invalid/a.png"}},
  };
  for (const Case& c : cases) {
    MessageParts parts = extract_message_parts(json::parse(c.line));
    EXPECT_EQ(parts.role, c.role) << c.line;
    EXPECT_EQ(parts.text, c.text) << c.line;
    EXPECT_EQ(parts.images, c.images) << c.line;
  }
}

TEST(Transcript, ShortenPreview) {
  EXPECT_EQ(shorten_preview("  short  "), "short");
  // Exactly 100 characters still fit, so no dots are added.
  EXPECT_EQ(shorten_preview(std::string(100, 'x')), std::string(100, 'x'));
  // The dots come on top of the limit: the result has 103 characters.
  EXPECT_EQ(shorten_preview(std::string(150, 'y')), std::string(100, 'y') + "...");
  std::string wide;
  // Each "é" takes two bytes in UTF-8. A limit counted in bytes would cut after 50 of them, so
  // this shows that characters are counted.
  for (int i = 0; i < 101; ++i) wide += "é";
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_EQ(shorten_preview(wide), hundred + "...");
}

// After a closing fence the bracketed time needs the "T" form, and the rest is trimmed. At the
// start of the text "[12:30]" is enough, but just one blank after it goes, so "[12:30]  kept"
// keeps its second blank. Brackets that are empty, hold a weekday or have nothing after them stay.
TEST(Transcript, StripUserPreamble) {
  struct Case {
    std::string text;
    std::string stripped;
  } cases[] = {
      {"sender: alice\nchannel: web\n```\n\n[2026-03-01T09:05:07.042+01:00] what now?",
       "what now?"},
      {"meta\n```\n\n[2026-03-01 09:05]  spaced", "meta\n```\n\n[2026-03-01 09:05]  spaced"},
      {"meta\n```\n\n[2026-03-01T09:05Z]\n  on the next line  ", "on the next line"},
      {"[2026-03-01T09:05:07Z] words", "words"},
      {"  [12:30]  kept blank", " kept blank"},
      {"[Mon 12:30] words", "[Mon 12:30] words"},
      {"[] words", "[] words"},
      {"[2026] ", "[2026]"},
      {"no preamble", "no preamble"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_user_preamble(c.text), c.stripped) << c.text;
}

// Small values are seconds and are multiplied by 1000, so 2 gives 2000, while 1767225600123 is
// already in milliseconds. Fractions are cut off, zero and negative values give no time, and 1e30
// is held at the largest signed 64-bit value.
TEST(Transcript, MessageTimestamp) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {R"({"timestamp":1767225600})", 1767225600000},
      {R"({"timestamp":1767225600123})", 1767225600123},
      {R"({"timestamp":"2026-01-01T00:00:00Z","message":{"timestamp":1767225600123.9}})",
       1767225600123},
      {R"({"timestamp":1.5,"message":{"timestamp":1767225600}})", 1767225600000},
      {R"({"timestamp":0})", std::nullopt},
      {R"({"timestamp":-5,"message":{"timestamp":-7}})", std::nullopt},
      {R"({"message":{"timestamp":0.4}})", std::nullopt},
      {R"({"message":{"timestamp":1e30}})", 9223372036854775807u},
      {R"({"timestamp":18446744073709551615,"message":{"timestamp":2}})", 2000},
      {R"({"message":"text"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(message_timestamp_ms(json::parse(c.line)), c.ms) << c.line;
}

}  // namespace
}  // namespace mossling
