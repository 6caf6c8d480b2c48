// The gateway's HTTP interface, seen byte by byte.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace standin_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Starts the gateway as a child process on a free loopback port and talks raw HTTP to it, so that
// status, chunk boundaries and broken connections can be checked as they were sent. start writes
// the configuration, launches the child and waits for its port; post then sends a request and
// parses the reply. Knobs reach the child through its environment, so changing them takes a new
// child, with the old one reset first, while the configuration can be rewritten under a running
// gateway. Recorded turns are checked in the session index on disk.
class Gateway : public ::testing::Test {
 protected:
  void start(bool enabled, const Env& knobs = {}, std::optional<std::string> token = "tok-1") {
    port_ = free_loopback_port();
    json cfg = {{"gateway", {{"port", port_}, {"http", {{"endpoints", {{"responses", {{"enabled", enabled}}}}}}}}}};
    if (token) cfg["gateway"]["auth"] = {{"token", *token}};
    write_config(cfg);
    child_ = std::make_unique<Child>(std::vector<std::string>{TIDEWELL_BIN, "gateway"}, base_env(home_.path(), knobs));
    // A failed ASSERT returns from start only, not from the test that called it, so the test's own
    // requests would still run.
    ASSERT_TRUE(wait_for_port(port_, 5s)) << child_->output();
  }
  void write_config(const json& cfg) { write_file(home_.path() / ".tidewell" / "tidewell.json", cfg.dump(2)); }
  HttpReply post(const std::string& input, std::optional<std::string> bearer = "tok-1",
                 const std::string& key = "agent:main:main") {
    return parse_http(raw_http(port_, responses_request(input, key, bearer)).bytes);
  }

  TempDir home_;
  std::uint16_t port_ = 0;
  // Declared after home_ and so destroyed before it: the gateway is killed and reaped before its
  // folder is removed.
  std::unique_ptr<Child> child_;
};

TEST_F(Gateway, SwitchAndCredentialAreReadOnEveryRequest) {
  start(false);
  EXPECT_EQ(post("hi").status, 405);
  // The same child keeps running; it must pick up both the switch and the new password from the
  // rewritten file.
  write_config({{"gateway", {{"port", port_}, {"auth", {{"password", "pw"}}},
                             {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}}});
  // The new file has a password and no token, so the old tok-1 is refused just like a missing
  // header. The password travels as the bearer value.
  struct Case {
    std::optional<std::string> bearer;
    int status;
  } cases[] = {{std::nullopt, 401}, {"tok-1", 401}, {"pw", 200}};
  for (const auto& c : cases) {
    HttpReply r = post("hi", c.bearer);
    EXPECT_EQ(r.status, c.status) << c.bearer.value_or("(none)");
    if (c.status == 401) {
      EXPECT_EQ(r.body, R"({"error":{"message":"Unauthorized","type":"unauthorized"}})");
    }
  }
}

TEST_F(Gateway, ChunkedStreamSplitsLinesAndCharactersAndRecordsTheTurn) {
  start(true, {{"TIDEWELL_FAKE_CHUNK_BYTES", "7"}, {"TIDEWELL_FAKE_CHUNK_DELAY_MS", "0"}});
  HttpReply r = post("Grüße 🙂 日本", "tok-1", "agent:main:mossling-abc");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/event-stream");
  ASSERT_TRUE(r.complete);
  ASSERT_GT(r.chunks.size(), 10u);
  // The last chunk is left out, since it holds whatever remains and may be shorter than 7 bytes.
  for (size_t i = 0; i + 1 < r.chunks.size(); ++i) EXPECT_EQ(r.chunks[i].size(), 7u) << i;

  bool cut_in_line = false, cut_in_char = false;
  for (size_t i = 0; i + 1 < r.chunks.size(); ++i) {
    cut_in_line |= r.chunks[i].back() != '\n';
    // A UTF-8 continuation byte has 10 as its top bits, so a chunk that starts with one was cut
    // inside a character: ü is C3 BC, and BC & C0 is 80.
    cut_in_char |= (static_cast<unsigned char>(r.chunks[i + 1].front()) & 0xC0) == 0x80;
  }
  EXPECT_TRUE(cut_in_line);
  EXPECT_TRUE(cut_in_char);

  std::string text, last_line;
  std::istringstream lines(r.body);
  // event is declared beside the line so that it lasts from an "event: " line to the "data: " line
  // after it.
  for (std::string l, event; std::getline(lines, l);) {
    if (l.rfind("event: ", 0) == 0) event = l.substr(7);
    if (l.rfind("data: ", 0) == 0 && event == "response.output_text.delta") text += json::parse(l.substr(6))["delta"];
    if (!l.empty()) last_line = l;
  }
  EXPECT_EQ(text, "You said: Grüße 🙂 日本");
  EXPECT_EQ(last_line, "data: [DONE]");
  // The loop skips blank lines, so the raw body shows whether the last event, too, is closed by an
  // empty line.
  EXPECT_EQ(r.body.substr(r.body.size() - 2), "\n\n");

  json index = json::parse(read_file(home_.path() / ".tidewell/agents/main/sessions/sessions.json"));
  EXPECT_TRUE(index.at("agent:main:mossling-abc").at("sessionId").is_string());
}

// A flood: the reply's pieces round and round, the events around them as
// in any reply, the completed text whole.
TEST_F(Gateway, AFloodStreamsItsPiecesRoundAndRound) {
  // One-character pieces of abc are a, b and c; ten deltas run through them three times and then
  // send a once more, which gives abcabcabca.
  start(true, {{"TIDEWELL_FAKE_REPLY", "abc"}, {"TIDEWELL_FAKE_DELTA_CHARS", "1"}, {"TIDEWELL_FAKE_FLOOD_DELTAS", "10"}});
  HttpReply r = post("go");
  ASSERT_EQ(r.status, 200);
  std::string deltas, completed, last_line;
  std::istringstream lines(r.body);
  for (std::string l, event; std::getline(lines, l);) {
    if (l.rfind("event: ", 0) == 0) event = l.substr(7);
    if (l.rfind("data: ", 0) == 0 && event == "response.output_text.delta") deltas += json::parse(l.substr(6))["delta"];
    if (l.rfind("data: {", 0) == 0 && event == "response.output_text.done") completed = json::parse(l.substr(6))["text"];
    if (!l.empty()) last_line = l;
  }
  EXPECT_EQ(deltas, "abcabcabca");
  EXPECT_EQ(completed, "abcabcabca");
  EXPECT_EQ(last_line, "data: [DONE]");
}

// A client may leave as soon as it has read the reply's last event (the
// backend does, at response.completed) while "[DONE]" and the closing chunk
// are still going out: the reply was sent, and its turn is recorded. One that
// leaves before the last event, while the reply stalls, abandoned it: the
// write that would end the reply is the first after the close, and succeeds.
TEST_F(Gateway, AReplyIsRecordedOnceItsLastEventWentOut) {
  // leave_at is the body text at which the client goes. In the first row it is the start of "data:
  // [DONE]": a chunk of 5 bytes that brings the bracket holds at most four of the seven bytes
  // after it, so some are still to be sent.
  struct Case {
    const char* name;
    Env knobs;
    const char* leave_at;
    bool reset;
    bool recorded;
  } cases[] = {
      {"left after response.completed", {{"TIDEWELL_FAKE_CHUNK_BYTES", "5"}, {"TIDEWELL_FAKE_CHUNK_DELAY_MS", "5"}},
       "data: [", true, true},
      {"left during a stall before the reply's end",
       {{"TIDEWELL_FAKE_CHUNK_BYTES", "1000000"}, {"TIDEWELL_FAKE_STALL_MS", "1500"}}, "output_text.delta", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old gateway must be gone before the folder is deleted, or it could still write there. A
    // record left from the row before would spoil the check for an index.
    child_.reset();
    fs::remove_all(home_.path() / ".tidewell" / "agents");
    start(true, c.knobs);
    std::string read = http_until(port_, responses_request("hi", "agent:main:main", "tok-1"), c.leave_at, c.reset);
    // Makes sure the client left at the marker and not because its time limit ran out.
    ASSERT_NE(parse_http(read).body.find(c.leave_at), std::string::npos);
    // The run's end is logged before its turn is recorded.
    const fs::path index = home_.path() / ".tidewell/agents/main/sessions/sessions.json";
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Both waits share one deadline. The second is for rows that expect a record; where none is
    // expected there is no file to wait for.
    while (child_->output().find("run end") == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    while (c.recorded && !fs::exists(index) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    const std::string output = child_->output();
    EXPECT_NE(output.find(c.recorded ? "result=completed" : "result=client-gone"), std::string::npos) << output;
    EXPECT_EQ(fs::exists(index), c.recorded);
  }
}

TEST_F(Gateway, InjectedStatusAndMidStreamReset) {
  // The raw string holds the escapes as backslashes and letters, and the reply must hold a real
  // carriage return and line feed, so the gateway decodes them.
  start(true, {{"TIDEWELL_FAKE_HTTP_STATUS", "500"}, {"TIDEWELL_FAKE_HTTP_BODY", R"(line1\r\nline2)"}});
  HttpReply r = post("hi");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "line1\r\nline2");

  child_.reset();
  start(true, {{"TIDEWELL_FAKE_ABORT_AFTER_DELTAS", "1"}});
  RawReply raw = raw_http(port_, responses_request("abcdefghij", "agent:main:main", "tok-1"));
  HttpReply cut = parse_http(raw.bytes);
  EXPECT_EQ(cut.status, 200);
  EXPECT_FALSE(cut.complete);
  // The reply begins "You said", sent in pieces of four characters: the first delta arrives, and
  // the second must not.
  EXPECT_NE(cut.body.find("\"delta\":\"You \""), std::string::npos);
  EXPECT_EQ(cut.body.find("\"delta\":\"said\""), std::string::npos);
  // An aborted reply is not recorded.
  EXPECT_FALSE(fs::exists(home_.path() / ".tidewell/agents/main/sessions/sessions.json"));
}

TEST_F(Gateway, HealthEndpointAndHealthCommand) {
  start(true);
  // Connection: close lets raw_http read to the end of the stream instead of waiting for its
  // limit.
  HttpReply h = parse_http(raw_http(port_, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").bytes);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, R"({"ok":true})");

  auto ok = run({TIDEWELL_BIN, "health", "--json"}, base_env(home_.path()));
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(json::parse(ok.out)["ok"], true);

  // The configuration still names the port but nothing listens there, so the command must report a
  // refused connection as JSON and exit with 1.
  child_.reset();
  auto down = run({TIDEWELL_BIN, "health", "--json"}, base_env(home_.path()));
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_EQ(json::parse(down.out),
            json({{"ok", false}, {"error", "connect ECONNREFUSED 127.0.0.1:" + std::to_string(port_)}}));

  start(true, {{"TIDEWELL_FAKE_HEALTH_STATUS", "503"}});
  EXPECT_EQ(parse_http(raw_http(port_, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").bytes).status, 503);
}

}  // namespace
}  // namespace standin_test
