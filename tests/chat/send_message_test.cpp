/*
 * Runs the send_tidewell_message command over real HTTP and checks its answer, the events the app
 * gets, the request sent and the log. The first fixture points the gateway config at a
 * ScriptedHttpServer that plays fixed bytes, which reaches odd statuses, broken connections and
 * endless bodies. The second puts a StandinGateway on a port chosen beforehand and steers it with
 * knobs. In both, the config must be written before the command runs, and a test that shortens the
 * response limit does so through the shared timing(), which the fixture restores.
 */
#include "chat/send_message.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "chat/reply_stream.hpp"
#include "chat/sse_cases.hpp"
#include "core/timing.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnreachable =
    "Tidewell is unreachable. Is the gateway running? Start it with: tidewell onboard "
    "--install-daemon";

// The last piece may be shorter, and an empty body gives no pieces. n must be above zero, or the
// loop would not advance.
std::vector<std::string> split_every(const std::string& body, std::size_t n) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < body.size(); i += n) pieces.push_back(body.substr(i, n));
  return pieces;
}

// Keeps a copy of the shared timing values around each test, since timing() hands out the object
// itself and a changed limit would otherwise carry over into later tests.
class SendMessageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_ = timing();
  }
  void TearDown() override {
    timing() = saved_;
    AppTest::TearDown();
  }

  // extra carries further settings, such as the token or the switch for the responses endpoint.
  void use_port(std::uint16_t port, const json& extra = json::object()) {
    write_gateway_config(sandbox().home(), port, extra);
  }

  CallOutcome send(json args = {{"message", "hi"}}) {
    return call("send_tidewell_message", std::move(args));
  }

  // Names and payloads in the order they were sent, so one comparison covers both content and
  // order.
  std::vector<std::pair<std::string, json>> events() const {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : app->events()) out.emplace_back(e.name, e.payload);
    return out;
  }

  // Joins the deltas, for tests where the text matters but not how it was divided.
  std::string streamed_text() const {
    std::string text;
    for (const auto& e : app->events_named("tidewell-delta")) text += e.payload.get<std::string>();
    return text;
  }

  Timing saved_;
};

// The same bodies as the stream's own suite, now cut into HTTP chunks of a few
// bytes by a real server: events in order, then the answer.
TEST_F(SendMessageTest, StreamsEveryScriptThroughHttp) {
  for (const SseCase& c : sse_cases()) {
    SCOPED_TRACE(c.name);
    // At 3 bytes even the prefix "data: " is spread over two or three chunks; at 64 a chunk can
    // hold several short lines. Server and recorder are new for each size, so no events of an
    // earlier run are compared.
    for (std::size_t chunk : {std::size_t{3}, std::size_t{64}}) {
      ScriptedHttpServer server({.pieces = split_every(c.body, chunk)});
      use_port(server.port());
      auto recorder = std::make_shared<RecordingAppHandle>();
      // Passes the recorder explicitly, so the events go there and not to the fixture's app.
      CallOutcome out = test::call(recorder, "send_tidewell_message",
                                   CommandArgs::from_json({{"message", "hi"}}));
      std::vector<std::pair<std::string, json>> got;
      for (const auto& e : recorder->events()) got.emplace_back(e.name, e.payload);
      std::vector<std::pair<std::string, json>> want;
      for (const std::string& d : c.deltas) want.emplace_back("tidewell-delta", json(d));
      // A failure within the stream is told twice, as an event and as the command's error, with
      // the same text. A success answers null, because the text has already gone out in the
      // deltas.
      if (c.failure) {
        want.emplace_back("tidewell-error", json(*c.failure));
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.error(), *c.failure);
      } else {
        want.emplace_back("tidewell-done", json(nullptr));
        EXPECT_TRUE(out.ok) << out.text;
        EXPECT_EQ(out.text, "null");
      }
      EXPECT_EQ(got, want) << "chunks of " << chunk;
    }
  }
}

TEST_F(SendMessageTest, RequestHasTheBodyAndHeadersOfTheExchange) {
  ScriptedHttpServer server({.pieces = {"data: [DONE]\n"}});
  use_port(server.port(), {{"gateway", {{"auth", {{"token", "tok-9"}}}}}});
  // The message is 9 bytes with its two quotes and the line end, which is the msg_len expected in
  // the log.
  ASSERT_TRUE(send({{"message", "say \"hi\"\n"}, {"sessionKey", "agent:main:mossling-7"}}).ok);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_TRUE(request.starts_with("POST /v1/responses HTTP/1.1\r\n")) << request;
  // Starting at the blank line that ends the headers, this pins the whole body: the order of its
  // keys, the escaped message and nothing after it.
  EXPECT_TRUE(request.ends_with(
      "\r\n\r\n{\"model\":\"tidewell\",\"input\":\"say \\\"hi\\\"\\n\",\"stream\":true,\"user\":\"mossling\"}"))
      << request;
  EXPECT_EQ(header_value(request, "content-type"), "application/json");
  EXPECT_EQ(header_value(request, "x-tidewell-agent-id"), "main");
  EXPECT_EQ(header_value(request, "x-tidewell-session-key"), "agent:main:mossling-7");
  EXPECT_EQ(header_value(request, "authorization"), "Bearer tok-9");
  EXPECT_FALSE(has_header(request, "accept"));
  EXPECT_EQ(log_messages_starting("send_tidewell_message: url="),
            std::vector<std::string>{fmt::format(
                "send_tidewell_message: url=http://127.0.0.1:{}/v1/responses, msg_len=9, "
                "session_key=agent:main:mossling-7, token=true",
                server.port())});
  // The log may say that there is a token (token=true) but must not contain its value in any
  // message.
  for (const std::string& m : log_messages()) EXPECT_EQ(m.find("tok-9"), std::string::npos) << m;
}

TEST_F(SendMessageTest, SessionKeyDefaultsAndTokenIsSentOnlyWhenThereIsOne) {
  // A missing, null or empty key falls back to the default. A blank or a tab inside a key is
  // passed on as it is, unlike the control characters refused in FailuresBeforeAResponse.
  struct Case {
    json args;
    std::string key;
  } cases[] = {
      {{{"message", "m"}}, "agent:main:main"},
      {{{"message", "m"}, {"sessionKey", nullptr}}, "agent:main:main"},
      {{{"message", "m"}, {"sessionKey", ""}}, "agent:main:main"},
      // Not replaced by the default; HTTP itself drops blanks around a value.
      {{{"message", "m"}, {"sessionKey", " "}}, ""},
      {{{"message", "m"}, {"sessionKey", "a b"}}, "a b"},
      {{{"message", "m"}, {"sessionKey", "tab\there"}}, "tab\there"},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server({.pieces = {"data: [DONE]\n"}});
    use_port(server.port());
    ASSERT_TRUE(send(c.args).ok) << c.args.dump();
    const std::string request = server.requests().at(0);
    // The line ends on both sides make this a match of the whole value: "a" alone would not pass
    // for "a b".
    EXPECT_NE(request.find("\r\nx-tidewell-session-key: " + c.key + "\r\n"), std::string::npos)
        << c.args.dump() << request;
    // With no token the header is left out altogether, not sent empty.
    EXPECT_FALSE(has_header(request, "authorization"));
  }
  // The environment's token counts when the file has none.
  ::setenv("TIDEWELL_GATEWAY_TOKEN", "env-tok", 1);
  ScriptedHttpServer server({.pieces = {"data: [DONE]\n"}});
  use_port(server.port());
  ASSERT_TRUE(send().ok);
  EXPECT_EQ(header_value(server.requests().at(0), "authorization"), "Bearer env-tok");
}

TEST_F(SendMessageTest, ErrorStatusesGiveTheirTextsAndNoEvents) {
  // The 405 text is fixed and ignores the body; the others quote its first line. In the 500 case
  // the line end is split between two pieces, and its carriage return must not stay in the error.
  // For 599 the server's own reason is dropped, as the text comes from the code. The byte E9 is é
  // in ISO-8859-1, while under an unknown charset the byte FF becomes the replacement character
  // U+FFFD.
  struct Case {
    std::string head;
    std::vector<std::string> body;
    std::string error;
  } cases[] = {
      {"HTTP/1.1 405 Method Not Allowed\r\n", {"nope"},
       "OpenResponses API is not enabled (405). Using CLI. To enable streaming: add "
       "gateway.http.endpoints.responses.enabled: true to ~/.tidewell/tidewell.json"},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n",
       {"first line\r", "\nsecond line\r\n"},
       "Tidewell API error (500 Internal Server Error): first line"},
      {"HTTP/1.1 404 Not Found\r\n", {}, "Tidewell API error (404 Not Found): "},
      {"HTTP/1.1 599 Whatever\r\n", {"odd"}, "Tidewell API error (599 <unknown status code>): odd"},
      {"HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n",
       {"caf\xe9 ferm\xe9"}, "Tidewell API error (401 Unauthorized): café fermé"},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=no-such-set\r\n",
       {"bad \xff byte"}, "Tidewell API error (502 Bad Gateway): bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server({.head = c.head, .pieces = c.body});
    use_port(server.port());
    CallOutcome out = send();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), c.error);
  }
  // The app is the same for all the cases, so this covers them together.
  EXPECT_TRUE(app->events().empty());
  const auto statuses = log_messages_starting("send_tidewell_message: response_status=");
  // One status line for each case in table order, so indexes 1 and 3 are the 500 and the 599.
  ASSERT_EQ(statuses.size(), std::size(cases));
  EXPECT_EQ(statuses[1], "send_tidewell_message: response_status=500 Internal Server Error");
  EXPECT_EQ(statuses[3], "send_tidewell_message: response_status=599 <unknown status code>");
  EXPECT_TRUE(log_messages_starting("send_tidewell_message: starting SSE stream").empty());
}

TEST_F(SendMessageTest, FailuresBeforeAResponse) {
  // Nothing listens.
  use_port(free_loopback_port());
  EXPECT_EQ(send().error(), kUnreachable);

  // A session key that would split the header is refused before anything is sent.
  ScriptedHttpServer server({.pieces = {"data: [DONE]\n"}});
  use_port(server.port());
  // Line feed, carriage return, 01 and 7F: control characters that cannot stand in a header value.
  for (const char* key : {"a\nb", "a\rb", "nul\x01", "del\x7f"}) {
    EXPECT_EQ(send({{"message", "m"}, {"sessionKey", key}}).error(), "builder error");
  }
  // The token ends up in a header as well and is held to the same rule.
  use_port(server.port(), {{"gateway", {{"auth", {{"token", "to\nken"}}}}}});
  EXPECT_EQ(send().error(), "builder error");
  // The server was reachable through all five attempts, so an empty list shows that the refusal
  // came before sending.
  EXPECT_TRUE(server.requests().empty());

  // The gateway takes the request and hangs up without answering: it may be
  // acting on the message, which the failure says.
  ScriptedHttpServer mute({.close_before_head = true});
  use_port(mute.port());
  // Differs from the unreachable text on purpose: here the request did arrive, and sending it
  // again could repeat the message.
  EXPECT_EQ(send().error(), "The message went to Tidewell, but no answer came: the connection broke.");
  EXPECT_TRUE(app->events().empty());
}

// The second data line stops in the middle of its text. It has no line end, so "ti" must not
// become a delta, while "par" has already gone out and stays. Only the command's error tells that
// the reply is incomplete.
TEST_F(SendMessageTest, BodyBreakingOffMidStreamRejectsWithoutAnEndEvent) {
  ScriptedHttpServer server({.pieces = {"event: response.output_text.delta\ndata: {\"delta\":\"par\"}\n",
                                        "data: {\"delta\":\"ti"},
                             .reset_at_end = true});
  use_port(server.port());
  EXPECT_EQ(send().error(), "error decoding response body");
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, json>>{{"tidewell-delta", "par"}}));
}

TEST(ResponsesUrl, TrailingSlashesOfTheBaseAreDropped) {
  // One slash or several must give the same address; a slash left over would double the one before
  // v1.
  EXPECT_EQ(responses_url("http://127.0.0.1:18789"), "http://127.0.0.1:18789/v1/responses");
  EXPECT_EQ(responses_url("http://127.0.0.1:18789//"), "http://127.0.0.1:18789/v1/responses");
}

// Against the stand-in gateway: the real peer of this command.
// A peer that never stops sending: the limit holds whatever the stream does, an
// endless line or error body is never held whole, and an informational answer is
// no answer yet.
TEST_F(SendMessageTest, HostileStreamsEndWithinTheirBounds) {
  struct Case {
    const char* name;
    ScriptedResponse response;
    std::chrono::milliseconds limit;
    std::string error;
    std::size_t ys = 0;  // the error ends in this many "y"
  };
  const std::string delta = "event: response.output_text.delta\ndata: {\"delta\":\"abcdefgh\"}\n\n";
  // The first two cases are stopped by their limit of 1 s. The other three have 120 s, far beyond
  // the 30 s allowed below, so they pass only if a bound on size ends them first.
  const std::vector<Case> cases = {
      {"deltas as fast as the socket takes them", {.endless = delta}, 1s,
       "error decoding response body"},
      {"plain data lines", {.pieces = {delta}, .endless = "data: x123456\n"}, 1s,
       "error decoding response body"},
      {"one line that never ends", {.pieces = {delta, "data: "}, .endless = "x"}, 120s,
       "error decoding response body"},
      {"an endless error body",
       {.head = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n",
        .pieces = {"first line\nsecond"}, .endless = "more"},
       120s, "Tidewell API error (500 Internal Server Error): first line"},
      // Its first 64 KiB stand for the first line.
      {"an endless error body without a line end",
       {.head = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\n", .endless = "y"},
       120s, "Tidewell API error (502 Bad Gateway): ", 64 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the command runs, as it works under the limit; TearDown puts the old value back.
    timing().chat_response_limit = c.limit;
    ScriptedHttpServer server(c.response);
    use_port(server.port());
    const auto start = std::chrono::steady_clock::now();
    CallOutcome out = send();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(out.ok);
    const std::string error = out.error();
    // Checked in three steps: the fixed start, the total length, then that only "y" follows. For
    // the last case that is the start plus 65536 letters. With ys at 0 the length leaves no room
    // for a rest, and the search finds nothing.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(error.size(), c.error.size() + c.ys);
    EXPECT_EQ(error.find_first_not_of('y', c.error.size()), std::string::npos);
    EXPECT_TRUE(app->events_named("tidewell-done").empty());
  }
}

// The 100 comes ahead of the real head on the same connection. Taken for the answer, it would end
// the exchange before the deltas arrive.
TEST_F(SendMessageTest, InformationalAnswersAreSkipped) {
  ScriptedHttpServer server({.pieces = {"event: response.output_text.delta\ndata: {\"delta\":\"ok\"}\n",
                                        "data: [DONE]\n"},
                             .interim = "HTTP/1.1 100 Continue\r\n\r\n"});
  use_port(server.port());
  CallOutcome out = send();
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(streamed_text(), "ok");
  EXPECT_EQ(app->events_named("tidewell-done").size(), 1u);
}

// A reply of more than 16 MiB: the closing events that repeat its whole text
// are longer than any line held, and the reply still ends as done.
TEST_F(SendMessageTest, AReplyLongerThanTheLongestLineHeldStillEnds) {
  // Twice the limit, so each closing line is too long to be held whatever its prefix adds.
  const std::string text(2 * ReplyStream::kLongestHeldLine, 'a');
  const std::string whole = "data: {\"text\":\"" + text + "\"}\n";
  ScriptedHttpServer server({.pieces = {"event: response.output_text.delta\ndata: {\"delta\":\"ok\"}\n",
                                        "event: response.output_text.done\n" + whole,
                                        "event: response.completed\n" + whole}});
  use_port(server.port());
  CallOutcome out = send();
  ASSERT_TRUE(out.ok) << out.error();
  // The long text in the closing events repeats the reply and must not be sent as another delta.
  EXPECT_EQ(streamed_text(), "ok");
  EXPECT_EQ(app->events_named("tidewell-done").size(), 1u);
}

// Picks the port and writes the config in SetUp, but leaves starting the gateway to the test,
// which chooses the knobs first. The port stays the same for the whole test, so one gateway can
// replace another without a new config.
class SendMessageStandinTest : public SendMessageTest {
 protected:
  void SetUp() override {
    SendMessageTest::SetUp();
    port_ = free_loopback_port();
    use_port(port_, {{"gateway",
                      {{"auth", {{"token", "tok-1"}}},
                       {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}}});
  }
  // The new gateway is built before the assignment drops the old one. A test that starts a second
  // one must reset gateway_ first, or both would want the same port.
  void start(const std::map<std::string, std::string>& knobs = {}) {
    gateway_ = std::make_unique<StandinGateway>(port_, knobs);
  }
  std::uint16_t port_ = 0;
  std::unique_ptr<StandinGateway> gateway_;
};

TEST_F(SendMessageStandinTest, StreamsTheReplyAndTheGatewayRecordsTheTurn) {
  // Chunks of 5 bytes make the short reply arrive in several parts, so the joined text is what
  // gets compared.
  start({{"TIDEWELL_FAKE_CHUNK_BYTES", "5"}, {"TIDEWELL_FAKE_CHUNK_DELAY_MS", "0"}});
  CallOutcome out = send({{"message", "Grüße, gateway"}, {"sessionKey", "agent:main:mossling-e2e"}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.text, "null");
  EXPECT_EQ(streamed_text(), "You said: Grüße, gateway");
  const auto all = app->events();
  ASSERT_GE(all.size(), 2u);
  // Checks position as well as number: done comes after the last delta and only once.
  EXPECT_EQ(all.back().name, "tidewell-done");
  EXPECT_EQ(app->events_named("tidewell-done").size(), 1u);
  EXPECT_EQ(log_messages_starting("send_tidewell_message: response_status="),
            std::vector<std::string>{"send_tidewell_message: response_status=200 OK"});

  // The gateway records the turn once its reply has gone out, under the key we sent.
  CallOutcome history;
  // The turn may be recorded a little after send() returns, so the history is asked for until both
  // messages are there, at least once and for 5 s at most.
  const auto until = std::chrono::steady_clock::now() + 5s;
  do {
    history = call("get_tidewell_chat_history", {{"sessionKey", "agent:main:mossling-e2e"}});
  } while (history.value.size() < 2 && std::chrono::steady_clock::now() < until);
  ASSERT_EQ(history.value.size(), 2u);
  // The recorded user text has a prefix ending in "]" before the message, so only its end is
  // compared. The session list below must show the message without that prefix.
  EXPECT_TRUE(history.value[0]["text"].get<std::string>().ends_with("] Grüße, gateway"));
  EXPECT_EQ(history.value[1]["text"], "You said: Grüße, gateway");
  CallOutcome listed = call("get_tidewell_active_chat_sessions");
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_NE(listed.text.find(R"({"sessionKey":"agent:main:mossling-e2e","label":"",)"), std::string::npos)
      << listed.text;
  EXPECT_NE(listed.text.find(R"("firstUserMessage":"Grüße, gateway","firstAssistantMessage":"You said: Grüße, gateway"})"),
            std::string::npos)
      << listed.text;
}

TEST_F(SendMessageStandinTest, GatewayFailuresAndBrokenStreams) {
  // Three ways to fail: the stream reports an error, which gives an event; the connection breaks,
  // which gives none; an error status comes instead of a stream, so there are no deltas either.
  // The body knob holds its line end as escapes in plain text, and the error must still stop at
  // "busy".
  struct Case {
    std::map<std::string, std::string> knobs;
    std::string error;
    std::size_t deltas;
    const char* end_event;  // nullptr: none
  } cases[] = {
      {{{"TIDEWELL_FAKE_FAIL", "rate limited"}, {"TIDEWELL_FAKE_FAIL_AFTER_DELTAS", "2"}},
       "rate limited", 2, "tidewell-error"},
      {{{"TIDEWELL_FAKE_ABORT_AFTER_DELTAS", "2"}}, "error decoding response body", 2, nullptr},
      {{{"TIDEWELL_FAKE_HTTP_STATUS", "503"}, {"TIDEWELL_FAKE_HTTP_BODY", "busy\\r\\nretry later"}},
       "Tidewell API error (503 Service Unavailable): busy", 0, nullptr},
  };
  for (const Case& c : cases) {
    // A new recorder for each case, because the counts below are for one run.
    app = std::make_shared<RecordingAppHandle>();
    start(c.knobs);
    CallOutcome out = send({{"message", "a reply long enough for several deltas"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(app->events_named("tidewell-delta").size(), c.deltas) << c.error;
    EXPECT_TRUE(app->events_named("tidewell-done").empty());
    EXPECT_EQ(app->events_named("tidewell-error").size(), c.end_event ? 1u : 0u);
    // Frees the port before the next round calls start().
    gateway_.reset();
  }
}

TEST_F(SendMessageStandinTest, SwitchedOffEndpointAndMissingTokenAreRefused) {
  // The gateway knows a credential that we do not: we send none.
  start({{"TIDEWELL_GATEWAY_TOKEN", "gateway-only"}});
  // Rewrites the config without a token while the gateway runs, so the request goes out without
  // one and gets the 401.
  use_port(port_, {{"gateway", {{"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}}});
  EXPECT_EQ(send().error(),
            "Tidewell API error (401 Unauthorized): "
            "{\"error\":{\"message\":\"Unauthorized\",\"type\":\"unauthorized\"}}");
  // Now the endpoint is not switched on either, and the running gateway is expected to follow the
  // changed config with a 405.
  use_port(port_);
  // The first 40 characters reach just past the code; ErrorStatusesGiveTheirTextsAndNoEvents
  // checks the full hint.
  EXPECT_EQ(send().error().substr(0, 40), "OpenResponses API is not enabled (405). ");
  EXPECT_TRUE(app->events().empty());
}

TEST_F(SendMessageStandinTest, TheTimeLimitCoversTheWholeExchange) {
  // Far below the 20 s the gateway waits in both parts, so the limit is what ends them.
  timing().chat_response_limit = 400ms;
  // The reply stalls after its first delta: what came stays, no end event.
  start({{"TIDEWELL_FAKE_STALL_MS", "20000"}});
  // The limit runs out after the response has begun, so the error is the one for a broken body,
  // the same as for a lost connection.
  EXPECT_EQ(send().error(), "error decoding response body");
  EXPECT_EQ(app->events_named("tidewell-delta").size(), 1u);
  EXPECT_TRUE(app->events_named("tidewell-done").empty());
  // The stalled gateway still holds the port that the next one needs.
  gateway_.reset();

  // No response at all within the limit: the gateway has the message.
  app = std::make_shared<RecordingAppHandle>();
  start({{"TIDEWELL_FAKE_RESPONSE_DELAY_MS", "20000"}});
  // No head has come, so the error says that the message was delivered, and names the time and not
  // a broken connection as the reason.
  EXPECT_EQ(send().error(), "The message went to Tidewell, but no answer came in time.");
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace mossling::test
