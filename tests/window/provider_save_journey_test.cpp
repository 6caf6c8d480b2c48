// A new user's first run in the real window whose AI provider cannot be
// saved: set-up finishes behind the sign-in screen (without an account, so
// it configures no provider), and after the sign-in the wizard's own save of
// the managed provider fails. The finish step says so in red with Retry and
// never "You're all set"; once the gateway takes the model, Retry saves it
// alone and the dashboard follows.
#include <fmt/format.h>

#include "core/json.hpp"
#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

class ProviderSaveJourney : public JourneyFixture {
 protected:
  ProviderSaveJourney() : JourneyFixture(JourneyHome::empty, /*debug=*/true) {}

  std::string primary_model() const {
    const json config = json::parse(test::read_file(state_dir() / "tidewell.json"), nullptr, false);
    const std::string* primary = find_json_text(config, {"agents", "defaults", "model", "primary"});
    return primary ? *primary : "";
  }
};

TEST_F(ProviderSaveJourney, AFailedSaveIsShownAndRetriedAlone) {
  ASSERT_FALSE(fs::exists(state_dir())) << "the journey starts without any gateway state";
  // The gateway will not take a default model for now.
  set_gateway_knobs({{"TIDEWELL_FAKE_MODELS_SET_EXIT", "1"}});
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));
  ASSERT_TRUE(test::eventually([&] { return gateway_healthy() || page_shows("Background setup failed"); },
                               kSetUpLimit))
      << diagnostics();
  ASSERT_FALSE(page_shows("Background setup failed")) << diagnostics();

  ASSERT_NO_FATAL_FAILURE(complete_browser_sign_in());
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Meet your assistant"));
  ASSERT_NO_FATAL_FAILURE(fill_in_persona());

  // The save failed: its status in red, and Retry where Finish would be.
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Finishing setup", kSetUpLimit));
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Could not save token. See logs for details.", kSetUpLimit));
  EXPECT_FALSE(page_shows("You're all set"));
  EXPECT_FALSE(page_shows("Tidewell is ready to use."));
  ASSERT_NO_FATAL_FAILURE(wait_for(
      "[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Retry' && !b.disabled) && "
      "![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Finish')"));
  // Behind "Show details", the log says which step failed.
  click(button("Show details"));
  ASSERT_NO_FATAL_FAILURE(wait_for_text("error: cannot set the default model"));

  // The gateway takes the model now; Retry saves the provider and nothing else.
  set_gateway_knobs(json::object());
  const std::size_t workspace_setups = gateway_runs({"setup", "--workspace"});
  click(button("Retry"));
  ASSERT_NO_FATAL_FAILURE(wait_for_text("You're all set", kSetUpLimit));
  EXPECT_TRUE(page_shows("Tidewell is ready to use."));
  EXPECT_EQ(gateway_runs({"setup", "--workspace"}), workspace_setups);
  click(button("Finish"));

  ASSERT_NO_FATAL_FAILURE(wait_for_text("Health OK"));
  wait_for_text("You said: Bootstrap: My name is Ada. Your name is Kit.");
  EXPECT_TRUE(primary_model().starts_with("mossling-managed/")) << primary_model();
}

}  // namespace
}  // namespace mossling::window_test
