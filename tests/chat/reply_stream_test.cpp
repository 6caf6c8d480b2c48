/*
 * Feeds scripted gateway replies to a ReplyStream in pieces of chosen sizes and compares what
 * comes out: the app events, the final state, the failure text and the log lines. The fixture
 * tests go through replay(), which builds a new stream and a new recording app for each run, so
 * runs share nothing but the log files in the fixture's sandbox. Those add up within a test, and
 * counts of log lines depend on that. The last two tests need no stream: they call the helpers for
 * log quoting and for taking a delta's text out of its JSON directly.
 */
#include "chat/reply_stream.hpp"

#include <gtest/gtest.h>

#include "chat/chat_test_support.hpp"
#include "chat/sse_cases.hpp"

namespace mossling::test {
namespace {

// The outcome of one run, copied out because the stream and the recorder end with replay().
struct Replay {
  std::vector<std::pair<std::string, json>> events;
  ReplyStream::State state;
  std::string failure;
};

// Feeds the pieces in order, then ends the body if the stream still reads.
Replay replay(const std::vector<std::string_view>& pieces,
              std::size_t longest_held_line = ReplyStream::kLongestHeldLine) {
  RecordingAppHandle app;
  ReplyStream stream(app, longest_held_line);
  for (std::string_view piece : pieces) {
    // Pieces after the one that ends the reply are not fed. Bytes behind the end but within the
    // same piece still reach the stream, which has to ignore them itself.
    if (stream.feed(piece) != ReplyStream::State::kReading) break;
  }
  // Called in whatever state the loop left. On a stream that has already ended it must not add a
  // second closing event, or the expected lists would not match; on one still reading it settles
  // the outcome, which is why state and failure are read only afterwards.
  stream.end_of_body();
  Replay out{{}, stream.state(), stream.failure()};
  for (const auto& e : app.events()) out.events.emplace_back(e.name, e.payload);
  return out;
}

// Spells out the order the app must see: the deltas as scripted, then exactly one closing event,
// carrying the failure text or null.
std::vector<std::pair<std::string, json>> expected_events(const SseCase& c) {
  std::vector<std::pair<std::string, json>> out;
  for (const std::string& d : c.deltas) out.emplace_back("tidewell-delta", json(d));
  if (c.failure) {
    out.emplace_back("tidewell-error", json(*c.failure));
  } else {
    out.emplace_back("tidewell-done", json(nullptr));
  }
  return out;
}

class ReplyStreamTest : public AppTest {};

// Every way of cutting the body into two pieces, and byte by byte: the events
// never depend on where the pieces end (inside a line, a CRLF or a character).
TEST_F(ReplyStreamTest, EventsDoNotDependOnHowTheBodyIsCut) {
  for (const SseCase& c : sse_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view body = c.body;
    const auto want = expected_events(c);
    const auto want_state = c.failure ? ReplyStream::State::kFailed : ReplyStream::State::kDone;
    // The bound is inclusive, so an empty piece gets its turn at both ends: a body of 3 bytes is
    // cut at 0, 1, 2 and 3.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      Replay got = replay({body.substr(0, cut), body.substr(cut)});
      ASSERT_EQ(got.events, want) << "cut at " << cut;
      ASSERT_EQ(got.state, want_state) << "cut at " << cut;
      ASSERT_EQ(got.failure, c.failure.value_or("")) << "cut at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    EXPECT_EQ(replay(bytes).events, want) << "byte by byte";
  }
}

// The second delta decodes to a, blank, quote, q, quote and newline, so 6 bytes, and 3 + 6 gives
// the total of 9. The last data line has an empty text and is not counted as a delta. One event
// line covers the three data lines after it, hence a single "SSE event:" entry.
TEST_F(ReplyStreamTest, LogsEachDeltaWithItsNumberAndTheTotalAtTheEnd) {
  (void)replay({"event: response.output_text.delta\ndata: {\"delta\":\"abc\"}\n"
                "data: {\"delta\":\"a \\\"q\\\"\\n\"}\ndata: {}\n"});
  EXPECT_EQ(log_messages_starting("SSE delta #"),
            (std::vector<std::string>{R"(SSE delta #1: len=3, first_50="abc")",
                                      R"(SSE delta #2: len=6, first_50="a \"q\"\n")"}));
  EXPECT_EQ(log_messages_starting("SSE event:"),
            std::vector<std::string>{R"(SSE event: type=Some("response.output_text.delta"))"});
  EXPECT_EQ(log_messages_starting("send_tidewell_message: stream ended"),
            std::vector<std::string>{"send_tidewell_message: stream ended, total_deltas=2, total_len=9"});
}

// A gateway streaming tiny deltas as fast as it can must not fill the log: of
// each kind of stream line the first 100 are logged, then every 1,000th, and
// the closing line still tells how much the reply held, however it ends.
TEST_F(ReplyStreamTest, ALongReplyLogsASampleOfItsLinesAndItsTotalsAtTheEnd) {
  std::string body;
  // Each round adds one event line and one data line with 2 bytes of text, so 2500 rounds make
  // total_len=5000.
  for (int i = 0; i < 2500; ++i) body += "event: response.output_text.delta\ndata: {\"delta\":\"ab\"}\n";
  const struct {
    const char* what;
    std::string ending;
    std::string closing;
  } cases[] = {
      {"[DONE]", "data: [DONE]\n", "SSE: received [DONE], total_deltas=2500, total_len=5000"},
      {"response.completed", "event: response.completed\ndata: {}\n",
       "SSE: response.completed, total_deltas=2500, total_len=5000"},
      {"end of the body", "", "send_tidewell_message: stream ended, total_deltas=2500, total_len=5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the second case would also count the lines the first one logged.
    std::filesystem::remove_all(sandbox().home() / ".mossling" / "logs");
    const std::string whole = body + c.ending;
    Replay got = replay({whole});
    // The 2500 deltas and one closing event: sampling thins out the log, never what the app is
    // sent.
    ASSERT_EQ(got.events.size(), 2501u);

    const std::vector<std::string> deltas = log_messages_starting("SSE delta #");
    // Numbers 1 to 100, then 1000 and 2000: 102 of the 2500. So index 99 holds #100 and index 100
    // already holds #1000.
    ASSERT_EQ(deltas.size(), 102u);
    EXPECT_EQ(deltas[0], R"(SSE delta #1: len=2, first_50="ab")");
    EXPECT_EQ(deltas[99], R"(SSE delta #100: len=2, first_50="ab")");
    EXPECT_EQ(deltas[100], R"(SSE delta #1000: len=2, first_50="ab")");
    EXPECT_EQ(deltas[101], R"(SSE delta #2000: len=2, first_50="ab")");
    EXPECT_EQ(log_messages_starting("SSE event:").size(), 102u);
    EXPECT_EQ(log_messages_starting("SSE data:").size(), 102u);
    std::vector<std::string> closing = log_messages_starting(c.closing);
    EXPECT_EQ(closing, std::vector<std::string>{c.closing});
    // The three sampled kinds make 3 * 102 = 306 lines, which leaves at most 13 for the closing
    // line and anything else.
    EXPECT_LT(read_log_lines().size(), 320u);
  }
}

// Gateways close a reply with events that repeat its whole text (the text's
// end, the part's end, the item's end, the completed response). A reply of
// more than the longest line held still ends as it should: those lines are
// passed over as they come. A line the reply needs that long breaks it.
TEST_F(ReplyStreamTest, LinesLongerThanTheLongestHeldArePassedOverUnlessTheReplyNeedsThem) {
  // Small enough that the 200-byte text breaks the limit, yet large enough for the ordinary event
  // and data lines of the script.
  constexpr std::size_t kLongest = 64;
  const std::string text(200, 'x');
  const std::string deltas = "event: response.output_text.delta\ndata: {\"delta\":\"ab\"}\ndata: {\"delta\":\"cd\"}\n";
  // As data this is 9 bytes before the text, 200 of text and 2 after it, so the 211 looked for in
  // the log at the end.
  const std::string whole = "{\"text\":\"" + text + "\"}\n";
  // Tells whether the stream still reads: behind response.completed or a broken line "ef" must not
  // show up, while behind lines that were merely passed over it must.
  const std::string after = "event: response.output_text.delta\ndata: {\"delta\":\"ef\"}\n";
  const std::vector<std::pair<std::string, json>> abcd = {{"tidewell-delta", "ab"}, {"tidewell-delta", "cd"}};
  // The list is taken by value, so abcd stays as it is for the other cases. The name is compared
  // as a std::string because two plain character pointers would compare by address.
  const auto with = [&](std::vector<std::pair<std::string, json>> events, const char* end) {
    if (end != nullptr) events.emplace_back(end, end == std::string("tidewell-error") ? json("bad") : json(nullptr));
    return events;
  };
  // A broken reply gets no closing event, so its list is abcd alone. The overlong event name must
  // also displace the delta event before it: if the old name stayed in force, "zz" would be sent
  // as a delta.
  const struct {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, json>> events;
    ReplyStream::State state;
  } cases[] = {
      {"the closing events, each with the whole text",
       deltas + "event: response.output_text.done\ndata: " + whole + "event: response.output_item.done\ndata: " + whole +
           "event: response.completed\ndata: " + whole + after,
       with(abcd, "tidewell-done"), ReplyStream::State::kDone},
      {"a long comment, id and unnamed line", deltas + ": " + text + "\nid: " + text + "\n" + text + "\n" + after,
       with({{"tidewell-delta", "ab"}, {"tidewell-delta", "cd"}, {"tidewell-delta", "ef"}}, "tidewell-done"),
       ReplyStream::State::kDone},
      {"a long event name: its data matches nothing",
       deltas + "event: " + text + "\ndata: {\"delta\":\"zz\"}\ndata: [DONE]\n", with(abcd, "tidewell-done"),
       ReplyStream::State::kDone},
      {"a long delta", deltas + "data: " + whole + after, abcd, ReplyStream::State::kBroken},
      {"a long failure", deltas + "event: response.failed\ndata: " + whole, abcd, ReplyStream::State::kBroken},
      {"a long delta that never ends", deltas + "data: " + text, abcd, ReplyStream::State::kBroken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view body = c.body;
    // Five sizes: the whole body, single bytes, 7, and 63 and 65 on either side of the limit, so
    // an overlong line is met both within one piece and spread over many. The log is not cleared
    // between them, so its final count of 15 is three lines for each size.
    for (std::size_t size : {body.size(), std::size_t{1}, std::size_t{7}, kLongest - 1, kLongest + 1}) {
      std::vector<std::string_view> pieces;
      for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
      Replay got = replay(pieces, kLongest);
      EXPECT_EQ(got.events, c.events) << "pieces of " << size;
      EXPECT_EQ(got.state, c.state) << "pieces of " << size;
    }
  }
  // The completed line passed over is logged with its whole length.
  EXPECT_EQ(log_messages_starting("SSE data: len=211,").size(), 15u);
}

TEST_F(ReplyStreamTest, FailureIsLoggedAsError) {
  Replay got = replay({"event: response.failed\ndata: {\"error\":{\"message\":\"bad\"}}\n"});
  EXPECT_EQ(got.failure, "bad");
  bool found = false;
  for (const json& line : read_log_lines()) {
    // The message alone is not enough; the entry must also carry the error level.
    if (line["m"] == "SSE: response.failed, error=bad") found = line["l"] == "ERROR";
  }
  EXPECT_TRUE(found);
  // replay() calls end_of_body() after the failure too, and that must not log a normal end.
  EXPECT_TRUE(log_messages_starting("send_tidewell_message: stream ended").empty());
}

// Text outside ASCII stays readable. Controls with a short escape use it, and the others are
// written as their hex value in braces.
TEST(ReplyStreamText, QuotedForLogEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_for_log("plain ü"), "\"plain ü\"");
  EXPECT_EQ(quoted_for_log("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
  // The length is given because a view built from the bare literal would end at its leading zero
  // byte.
  EXPECT_EQ(quoted_for_log(std::string_view("\0\x1b\x7f", 3)), R"("\0\u{1b}\u{7f}")");
}

// A delta's text is read in place only where the data has the shape gateways
// send; every other shape goes to the strict parser, so the text is what that
// parser alone gives (nullopt here: the whole data, the strict parser's answer
// to anything it refuses).
TEST(ReplyStreamText, DeltaTextIsReadInPlaceOnlyWhereTheStrictParserAgrees) {
  using namespace std::string_literals;
  // in_place says whether the quick reader takes the data, text what the caller gets in the end.
  // The two are independent: escapes are refused in place but still decoded by the parser. Only
  // repeats of the outer delta or text make the data invalid; other repeated keys, or a delta
  // repeated in a nested object, do not. The case with a zero byte needs its s suffix, or the
  // string would stop at that byte.
  const struct {
    const char* name;
    std::string data;
    bool in_place;
    std::optional<std::string> text;
  } cases[] = {
      {"the gateway's shape",
       R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"x"})",
       true, "x"},
      {"blanks, tabs and carriage returns between", "{ \"delta\" :\t\"a b\" ,\r\"n\" : -12 , \"t\":true,\"f\":false,\"z\":null }",
       true, "a b"},
      {"an empty object", "{}", true, ""},
      {"an empty delta takes the text", R"({"delta":"","text":"t"})", true, "t"},
      {"a repeated other key", R"({"delta":"kept","m":1,"m":2})", true, "kept"},
      {"multibyte text", "{\"delta\":\"Grüße 🙂 日本\"}", true, "Grüße 🙂 日本"},
      {"escapes", R"({"delta":"a \"q\"\n\\"})", false, "a \"q\"\n\\"},
      {"unicode escapes", R"({"delta":"\u00fc\ud83d\ude42"})", false, "ü🙂"},
      {"a lone surrogate escape", R"({"delta":"\ud83d"})", false, std::nullopt},
      {"an escaped key", R"({"d\u0065lta":"k"})", false, "k"},
      {"an escaped key repeating delta", R"({"delta":"a","d\u0065lta":"b"})", false, std::nullopt},
      {"a nested object", R"({"delta":"n","x":{"delta":1,"delta":2}})", false, "n"},
      {"an array member", R"({"delta":"n","x":[1,"two"]})", false, "n"},
      {"a fraction", R"({"delta":"f","x":1.5})", false, "f"},
      {"a long whole number", R"({"delta":"f","x":-1234567890123456789012345})", false, "f"},
      {"a number no double holds", R"({"delta":"f","x":1e400})", false, std::nullopt},
      {"a leading zero", R"({"delta":"z","x":01})", false, std::nullopt},
      {"a minus alone", R"({"delta":"m","x":-})", false, std::nullopt},
      {"a word cut short", R"({"delta":"w","x":tru})", false, std::nullopt},
      {"a word run on", R"({"delta":"w","x":truex})", false, std::nullopt},
      {"delta twice", R"({"delta":"a","delta":"b"})", false, std::nullopt},
      {"text twice", R"({"text":"t","text":"u"})", false, std::nullopt},
      {"delta not a text", R"({"delta":1})", false, std::nullopt},
      {"text null", R"({"delta":"","text":null})", false, std::nullopt},
      {"a trailing comma", R"({"delta":"a",})", false, std::nullopt},
      {"a missing colon", R"({"delta" "a"})", false, std::nullopt},
      {"an open text", R"({"delta":"a)", false, std::nullopt},
      {"an open object", R"({"delta":"a")", false, std::nullopt},
      {"words after", R"({"delta":"a"} trailing)", false, std::nullopt},
      {"two objects", R"({"delta":"a"}{})", false, std::nullopt},
      {"not an object", R"(["array"])", false, std::nullopt},
      {"no JSON", "plain words", false, std::nullopt},
      {"a tab inside a text", "{\"delta\":\"a\tb\"}", false, std::nullopt},
      {"a zero byte inside a text", "{\"delta\":\"a\0b\"}"s, false, std::nullopt},
      {"a form feed between", "{\f\"delta\":\"a\"}", false, std::nullopt},
      {"a no-break space between", "{\u00a0\"delta\":\"a\"}", false, std::nullopt},
      {"a byte-order mark before", "\xEF\xBB\xBF{\"delta\":\"bom\"}", false, "bom"},
      {"invalid UTF-8 in the delta", "{\"delta\":\"a\xFF\"}", false, std::nullopt},
      {"invalid UTF-8 in another text", "{\"delta\":\"a\",\"k\":\"\xC3\"}", false, std::nullopt},
      {"an encoded surrogate", "{\"delta\":\"\xED\xA0\x80\"}", false, std::nullopt},
      {"an overlong encoding", "{\"delta\":\"\xC0\xAF\"}", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // has_value() rather than the text, since "{}" is read in place and gives an empty text, which
    // is not a refusal.
    EXPECT_EQ(plain_delta_text(c.data).has_value(), c.in_place);
    // For nullopt the data itself must come back: {"delta":"z","x":01} is returned unchanged.
    EXPECT_EQ(delta_text(c.data), c.text.value_or(c.data));
    // Compares with the parser's own answer, so a wrong expectation in the table cannot hide a
    // difference between the two ways.
    EXPECT_EQ(delta_text(c.data), parsed_delta_text(c.data));
  }
}

}  // namespace
}  // namespace mossling::test
