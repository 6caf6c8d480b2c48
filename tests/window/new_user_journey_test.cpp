// A new user, from the sign-in screen to two chats, and back after a restart
// of the program in the same home.
#include <fmt/format.h>

#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

class NewUserJourney : public JourneyFixture {
 protected:
  // The accepted connect of the page (a device, a credential), with the
  // origin its socket opened from.
  json page_connect(const std::string& auth_path) const {
    json connect = wait_for_log_entry(
        [&](const json& e) {
          return e.value("kind", "") == "connect" && e.value("result", "") == "ok" &&
                 e.value("authPath", "") == auth_path;
        },
        "an accepted connect by " + auth_path);
    for (const json& e : gateway_log()) {
      if (e.value("kind", "") == "open" && e.value("conn", json()) == connect.value("conn", json())) {
        connect["origin"] = e.value("origin", "");
      }
    }
    return connect;
  }

  // The label stored for the first session of the main agent other than its main chat.
  std::string stored_label() const {
    const json index =
        json::parse(test::read_file(state_dir() / "agents" / "main" / "sessions" / "sessions.json"), nullptr, false);
    if (!index.is_object()) return "";
    for (const auto& [key, entry] : index.items()) {
      if (key.starts_with("agent:main:mossling-") && entry.is_object()) return entry.value("label", "");
    }
    return "";
  }
};

TEST_F(NewUserJourney, SignsInChatsAndIsBackAfterARestart) {
  set_gateway_knobs({{"TIDEWELL_FAKE_VERSION", "tidewell 2026.3.1-beta.2"}});
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));
  ASSERT_NO_FATAL_FAILURE(sign_in());

  // The header, as a release build shows it.
  wait_for_text("v" + std::string(kAppVersion));
  wait_for_text("Tidewell 2026.3.1");
  wait_for_text("$12.50 left");
  EXPECT_FALSE(page_shows("beta")) << "a release build cuts the gateway's pre-release suffix";

  // The page's own socket, from its origin under the strict policy, with a
  // signed device and the shared token.
  json first = page_connect("shared-token");
  EXPECT_EQ(first["origin"], "app://localhost");
  EXPECT_TRUE(first["params"].contains("device")) << first.dump();

  // A reply in the main chat, streamed to the page as chat deltas.
  type_message("hello\n");
  wait_for_text("You said: hello");
  const auto sent = [&](const char* state) {
    return [state](const json& e) { return e.value("kind", "") == "event" && e.value("state", "") == state; };
  };
  const json delta = wait_for_log_entry(sent("delta"), "a delta to the page");
  EXPECT_LE(delta.value("at", 0), wait_for_log_entry(sent("final"), "the final to the page").value("at", 0));

  // A second session, named after its first exchange.
  click(button("+ New session"));
  type_message("Can you plan my week?\n");
  wait_for_text("You said: Can you plan my week?");
  wait_for_text("Plan My Week");
  EXPECT_TRUE(test::eventually([&] { return stored_label() == "Plan My Week"; }, kWait))
      << "label in sessions.json: " << stored_label();

  // A gateway restart: the page connects again with the device token it was
  // issued, beside the shared token as password.
  close_gateway_sockets();
  json again = page_connect("device-token");
  EXPECT_EQ(again["params"]["auth"].value("password", ""), "<redacted>") << again.dump();

  // The exit sequence stops the gateway the program started.
  ASSERT_EQ(count_in_log("spawn_gateway_child: PID="), 1u) << log_text();
  const int first_gateway = std::stoi(log_text().substr(log_text().find("spawn_gateway_child: PID=") + 25));
  quit_app();
  EXPECT_TRUE(wait_for_exit(first_gateway, kWait)) << "the gateway ends with the program";

  // Back in the same home. A view under automation keeps its local storage in
  // memory only, so the page signs in afresh; start-up starts the gateway
  // again, and the sidebar lists the named session from the backend's index.
  start_app();
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_EQ(count_in_log("spawn_gateway_child: PID="), 2u);
  wait_for_text("Plan My Week");
}

}  // namespace
}  // namespace mossling::window_test
