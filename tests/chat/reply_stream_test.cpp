#include "chat/reply_stream.hpp"

#include <gtest/gtest.h>

#include "chat/chat_test_support.hpp"
#include "chat/sse_cases.hpp"

namespace mossling::test {
namespace {

struct Replay {
  std::vector<std::pair<std::string, json>> events;
  ReplyStream::State state;
  std::string failure;
};

// Feeds the pieces in order, then ends the body if the stream still reads.
Replay replay(const std::vector<std::string_view>& pieces) {
  RecordingAppHandle app;
  ReplyStream stream(app);
  for (std::string_view piece : pieces) {
    if (stream.feed(piece) != ReplyStream::State::kReading) break;
  }
  stream.end_of_body();
  Replay out{{}, stream.state(), stream.failure()};
  for (const auto& e : app.events()) out.events.emplace_back(e.name, e.payload);
  return out;
}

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
    std::filesystem::remove_all(sandbox().home() / ".mossling" / "logs");
    const std::string whole = body + c.ending;
    Replay got = replay({whole});
    ASSERT_EQ(got.events.size(), 2501u);

    const std::vector<std::string> deltas = log_messages_starting("SSE delta #");
    ASSERT_EQ(deltas.size(), 102u);
    EXPECT_EQ(deltas[0], R"(SSE delta #1: len=2, first_50="ab")");
    EXPECT_EQ(deltas[99], R"(SSE delta #100: len=2, first_50="ab")");
    EXPECT_EQ(deltas[100], R"(SSE delta #1000: len=2, first_50="ab")");
    EXPECT_EQ(deltas[101], R"(SSE delta #2000: len=2, first_50="ab")");
    EXPECT_EQ(log_messages_starting("SSE event:").size(), 102u);
    EXPECT_EQ(log_messages_starting("SSE data:").size(), 102u);
    std::vector<std::string> closing = log_messages_starting(c.closing);
    EXPECT_EQ(closing, std::vector<std::string>{c.closing});
    EXPECT_LT(read_log_lines().size(), 320u);
  }
}

TEST_F(ReplyStreamTest, FailureIsLoggedAsError) {
  Replay got = replay({"event: response.failed\ndata: {\"error\":{\"message\":\"bad\"}}\n"});
  EXPECT_EQ(got.failure, "bad");
  bool found = false;
  for (const json& line : read_log_lines()) {
    if (line["m"] == "SSE: response.failed, error=bad") found = line["l"] == "ERROR";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(log_messages_starting("send_tidewell_message: stream ended").empty());
}

TEST(ReplyStreamText, QuotedForLogEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_for_log("plain ü"), "\"plain ü\"");
  EXPECT_EQ(quoted_for_log("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
  EXPECT_EQ(quoted_for_log(std::string_view("\0\x1b\x7f", 3)), R"("\0\u{1b}\u{7f}")");
}

}  // namespace
}  // namespace mossling::test
