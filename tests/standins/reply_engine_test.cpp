/*
 * Checks the two steps that turn a reply into a stream: cutting the text into deltas without
 * breaking a UTF-8 character, and laying the deltas out as server-sent events. The layout tests
 * build a plan, join the bytes of its events and parse them back with events_of, so they judge the
 * text a client would receive.
 */
#include "reply_engine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tidewell_standin {
namespace {

// The size is counted in characters, not bytes: "Grüß" is one piece of four characters although it
// takes six bytes.
struct SplitCase {
  const char* text;
  std::size_t chars;
  std::vector<std::string> pieces;
};

class SplitUtf8 : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitUtf8, NeverCutsACharacter) {
  EXPECT_EQ(split_utf8(GetParam().text, GetParam().chars), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUtf8,
    ::testing::Values(SplitCase{"You said: hi", 4, {"You ", "said", ": hi"}},
                      SplitCase{"Grüße 🙂!", 4, {"Grüß", "e 🙂!"}},
                      SplitCase{"日本語", 2, {"日本", "語"}},
                      SplitCase{"", 4, {}},
                      // A stray continuation byte and a cut-off sequence count as one character each.
                      SplitCase{"a\x80" "b\xe6\x97", 1, {"a", "\x80", "b", "\xe6\x97"}}));

// Splits the SSE text into events at blank lines and checks each one's layout.
std::vector<std::pair<std::string, std::string>> events_of(const std::string& sse) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < sse.size()) {
    size_t end = sse.find("\n\n", pos);
    EXPECT_NE(end, std::string::npos) << "event without its blank line";
    std::string block = sse.substr(pos, end - pos);
    pos = end + 2;
    // In "event: T\ndata: D" the type starts after 7 characters, and the data starts 7 after the
    // line break's position: the break itself and the 6 of "data: ".
    if (block.rfind("event: ", 0) == 0) {
      size_t nl = block.find('\n');
      EXPECT_EQ(block.compare(nl + 1, 6, "data: "), 0) << block;
      out.emplace_back(block.substr(7, nl - 7), block.substr(nl + 7));
    } else {
      // A block without an event line gets an empty type; "data: [DONE]" becomes an empty type and
      // "[DONE]".
      out.emplace_back("", block.substr(6));
    }
  }
  return out;
}

ReplyPlan plan_of(const std::string& text, std::size_t chars) {
  ReplyPlan p;
  p.text = text;
  p.deltas = split_utf8(text, chars);
  p.usage = {3, 5};
  return p;
}

std::string joined(const std::vector<SseEvent>& events) {
  std::string all;
  for (const auto& e : events) all += e.bytes;
  return all;
}

TEST(SseLayout, CompletedReplyIsTripletsEndingInDone) {
  auto parsed = events_of(joined(build_sse_events(plan_of("You said: héllo", 4), "resp_9", "msg_9")));
  // Fatal, because front(), back() and the last but one element are read next.
  ASSERT_GE(parsed.size(), 6u);
  EXPECT_EQ(parsed.front().first, "response.created");
  EXPECT_EQ(parsed.back(), std::make_pair(std::string(), std::string("[DONE]")));
  EXPECT_EQ(parsed[parsed.size() - 2].first, "response.completed");

  std::string text;
  for (const auto& [type, data] : parsed) {
    // The closing [DONE] has no type and is not JSON, so it must not reach the parser.
    if (type.empty()) continue;
    auto j = nlohmann::json::parse(data);  // never duplicate keys, always one object
    EXPECT_EQ(j["type"], type);
    if (type == "response.output_text.delta") {
      EXPECT_EQ(j["item_id"], "msg_9");
      text += j["delta"].get<std::string>();
    }
    if (type == "response.completed") {
      EXPECT_EQ(j["response"]["id"], "resp_9");
      EXPECT_EQ(j["response"]["status"], "completed");
    }
  }
  EXPECT_EQ(text, "You said: héllo");
}

TEST(SseLayout, FailureCarriesTopLevelErrorMessageAfterKDeltas) {
  // The text has 18 characters and is cut into five deltas, so failing after two really stops the
  // reply midway.
  ReplyPlan p = plan_of("You said: abcdefgh", 4);
  p.fail_message = "model overloaded";
  p.fail_after = 2;
  auto parsed = events_of(joined(build_sse_events(p, "resp_1", "msg_1")));
  int deltas = 0;
  for (const auto& e : parsed) deltas += e.first == "response.output_text.delta";
  EXPECT_EQ(deltas, 2);
  // The failure is the last event, so no [DONE] follows it.
  ASSERT_EQ(parsed.back().first, "response.failed");
  auto j = nlohmann::json::parse(parsed.back().second);
  EXPECT_EQ(j["error"]["message"], "model overloaded");
  EXPECT_EQ(j["response"]["status"], "failed");
}

}  // namespace
}  // namespace tidewell_standin
