// The roads a message takes when the gateway's socket refuses it: the
// backend's streamed HTTP relay, and with the responses endpoint switched off,
// the gateway's command line.
#include <optional>

#include <fmt/format.h>

#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHttpReply = "Alpha bravo charlie delta echo foxtrot golf hotel.";
constexpr const char* kCliReply = "Kilo lima mike november oscar papa.";

class FallbackJourney : public JourneyFixture {
 protected:
  // How often the page shows `text`.
  std::size_t times_shown(const std::string& text) const {
    Result<json> n = session().execute(
        "const t = document.body.innerText, s = arguments[0]; let n = 0;"
        "for (let i = t.indexOf(s); i !== -1; i = t.indexOf(s, i + 1)) n++; return n;",
        json::array({text}));
    EXPECT_TRUE(n) << n.error();
    return n ? n->get<std::size_t>() : 0;
  }

  // The composer is idle again when its button sends instead of queueing.
  void wait_until_idle() { wait_for("document.querySelector('button[aria-label=\"Send\"]') !== null"); }

  // The first recorded line for which `match` holds.
  json recorded(const std::function<bool(const json&)>& match, const std::string& what) const {
    json found;
    EXPECT_TRUE(test::eventually([&] {
      for (const json& line : gateway_record()) {
        if (match(line)) {
          found = line;
          return true;
        }
      }
      return false;
    }, kWait)) << "the gateway never recorded " << what;
    return found;
  }

  void switch_off_responses_endpoint() {
    const fs::path config = state_dir() / "tidewell.json";
    json root = json::parse(test::read_file(config));
    root["gateway"]["http"]["endpoints"]["responses"]["enabled"] = false;
    test::write_file(config.string() + ".part", root.dump(2));
    fs::rename(config.string() + ".part", config);
  }
};

TEST_F(FallbackJourney, HttpRelayThenCommandLine) {
  // Each reply waits after its first deltas until the journey has seen it
  // half-shown and lets it go on: a slow look at the page never misses it.
  const json closed_socket = {{"TIDEWELL_FAKE_WS_FAIL_CHAT_SEND", "chat.send is closed for this journey"}};
  auto knobs = [&](const char* reply, std::optional<int> hold_after) {
    json all = closed_socket;
    all["TIDEWELL_FAKE_REPLY"] = reply;
    if (hold_after) all["TIDEWELL_FAKE_HOLD_AFTER_DELTAS"] = std::to_string(*hold_after);
    return all;
  };
  set_gateway_knobs(knobs(kHttpReply, 3));
  start_app();
  ASSERT_NO_FATAL_FAILURE(sign_in());

  // The socket refuses the send; the relay streams the reply through the
  // bridge's events, growing, then whole and once.
  type_message("via http\n");
  wait_for(fmt::format("document.body.innerText.includes('Alpha bravo') && !document.body.innerText.includes({})",
                       json(kHttpReply).dump()));
  set_gateway_knobs(knobs(kHttpReply, std::nullopt));
  wait_for_text(kHttpReply);
  wait_until_idle();
  EXPECT_EQ(times_shown(kHttpReply), 1u);
  json http = recorded([](const json& l) { return l.contains("http"); }, "a /v1/responses request")["http"];
  EXPECT_EQ(http["target"], "/v1/responses");
  EXPECT_EQ(http["headers"].value("x-tidewell-session-key", ""), "agent:main:main") << http.dump();
  EXPECT_EQ(http["auth"], "ok");
  EXPECT_NE(http["body"].get<std::string>().find("via http"), std::string::npos);

  // Without the responses endpoint the relay answers 405, which the chat
  // shows while the command line runs; the command line's answer follows.
  switch_off_responses_endpoint();
  set_gateway_knobs(knobs(kCliReply, 1));
  type_message("via cli\n");
  wait_for_text("OpenResponses API is not enabled (405). Using CLI.");
  EXPECT_FALSE(page_shows(kCliReply));
  set_gateway_knobs(knobs(kCliReply, std::nullopt));
  wait_for_text(kCliReply);
  wait_until_idle();
  EXPECT_EQ(times_shown(kCliReply), 1u);
  EXPECT_FALSE(page_shows("OpenResponses API is not enabled")) << "the answer clears the relay's error";
  json cli = recorded([](const json& l) { return l.value("stdin", json()).is_string(); }, "a command-line chat");
  EXPECT_EQ(cli["stdin"], "via cli\n");
  EXPECT_EQ(cli["argv"], json::array({"--session", "agent:main:main"}));
}

}  // namespace
}  // namespace mossling::window_test
