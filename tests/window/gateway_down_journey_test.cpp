// A user whose gateway was configured before, with an AI provider of their
// own, and whose gateway will not start: set-up behind the sign-in screen
// shows the failure with a way to retry; once the gateway can start, Retry
// finishes it, and after the sign-in the wizard and the dashboard follow
// with the user's own model still configured.
#include <fmt/format.h>

#include "core/json.hpp"
#include "support/eventually.hpp"
#include "support/gateway_config.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

class GatewayDownJourney : public JourneyFixture {
 protected:
  // The program installed as ./scripts/run does (set-up needs its runtimes),
  // in a home whose gateway was configured before, with a model of the
  // user's own choosing (support/gateway_config.cpp names it).
  GatewayDownJourney() : JourneyFixture(JourneyHome::empty) {}
  static constexpr const char* kOwnModel = "anthropic/claude-sonnet-4-5";

  void SetUp() override {
    JourneyFixture::SetUp();
    if (HasFatalFailure()) return;
    json config = test::complete_gateway_config(gateway_port(), state_dir() / "workspace");
    config["gateway"]["auth"] = {{"token", kSharedToken}};
    test::write_file(state_dir() / "tidewell.json", config.dump(2));
  }

  std::string primary_model() const {
    const json config = json::parse(test::read_file(state_dir() / "tidewell.json"), nullptr, false);
    const std::string* primary = find_json_text(config, {"agents", "defaults", "model", "primary"});
    return primary ? *primary : "";
  }
};

TEST_F(GatewayDownJourney, ShowsTheFailureRetriesOnceItStartsAndKeepsTheUsersModel) {
  set_gateway_knobs({{"TIDEWELL_FAKE_GATEWAY_MODE", "crash"}});
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));

  // Start-up cannot start the gateway, so set-up runs behind the sign-in
  // screen; its own start of the gateway fails as well, and says so.
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Background setup failed.", kSetUpLimit));
  EXPECT_FALSE(gateway_healthy());
  click(button("Show details"));
  wait_for_text("Gateway failed to start. Please retry.");

  // The gateway can start now; Retry runs set-up again, which starts it.
  set_gateway_knobs(json::object());
  click(button("Retry"));
  ASSERT_TRUE(test::eventually([&] { return gateway_healthy() && !page_shows("Background setup failed."); },
                               kSetUpLimit))
      << diagnostics();

  // Signed in, the persona and "You're all set": only now that the gateway answered.
  ASSERT_NO_FATAL_FAILURE(complete_browser_sign_in());
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Meet your assistant", kSetUpLimit));
  ASSERT_NO_FATAL_FAILURE(fill_in_persona());
  ASSERT_NO_FATAL_FAILURE(wait_for_text("You're all set", kSetUpLimit));
  click(button("Finish"));
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Health OK"));
  type_message("hello\n");
  wait_for_text("You said: hello");

  // Set-up and the signed-in wizard left the user's model as it was.
  EXPECT_EQ(primary_model(), kOwnModel);
}

}  // namespace
}  // namespace mossling::window_test
