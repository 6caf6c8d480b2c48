// A new user on a machine where nothing was set up: the program as the build
// installs it, an empty home folder, the stand-in account service. Set-up runs
// behind the sign-in screen; then the persona, every install row done, the
// dashboard with a reply, and a restart that goes straight back to it.
#include <fmt/format.h>

#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

class FirstRunJourney : public JourneyFixture {
 protected:
  FirstRunJourney() : JourneyFixture(JourneyHome::empty, /*debug=*/true) {}
};

constexpr const char* kDoneRows =
    "document.querySelectorAll('[aria-label=\"Install progress\"] li[data-status=\"done\"]').length";

TEST_F(FirstRunJourney, SetsUpFromAnEmptyHomeChatsAndComesBackToTheDashboard) {
  ASSERT_FALSE(fs::exists(state_dir())) << "the journey starts without any gateway state";
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));

  // Set-up runs while the user signs in; its last stage starts the gateway.
  ASSERT_TRUE(test::eventually([&] { return gateway_healthy() || page_shows("Background setup failed"); },
                               kSetUpLimit))
      << diagnostics();
  EXPECT_FALSE(page_shows("Background setup failed")) << diagnostics();

  ASSERT_NO_FATAL_FAILURE(complete_browser_sign_in());
  EXPECT_FALSE(page_shows("Background setup failed")) << diagnostics();

  // The persona step; in debug mode it shows the install rows.
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Meet your assistant"));
  ASSERT_NO_FATAL_FAILURE(wait_for(fmt::format("{} === 9", kDoneRows)));
  EXPECT_TRUE(page_shows("[step:end] tidewell gateway restart exit=0"));
  ASSERT_NO_FATAL_FAILURE(fill_in_persona());

  ASSERT_NO_FATAL_FAILURE(wait_for_text("You're all set", kSetUpLimit));
  EXPECT_TRUE(page_shows("Tidewell is ready to use."));
  click(button("Finish"));

  // The dashboard, the assistant's answer to its first message, and a reply.
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Health OK"));
  wait_for_text("You said: Bootstrap: My name is Ada. Your name is Kit.");
  type_message("hello\n");
  wait_for_text("You said: hello");

  // What set-up left behind: the gateway's configuration and the default skill.
  const json config = json::parse(test::read_file(state_dir() / "tidewell.json"), nullptr, false);
  ASSERT_TRUE(config.is_object()) << test::read_file(state_dir() / "tidewell.json");
  EXPECT_EQ(config["gateway"]["mode"], "local");
  EXPECT_EQ(config["gateway"]["port"], gateway_port());
  EXPECT_TRUE(config["gateway"]["auth"]["token"].is_string());
  EXPECT_EQ(config["gateway"]["http"]["endpoints"]["responses"]["enabled"], true);
  EXPECT_TRUE(config["hooks"].is_object());
  EXPECT_TRUE(config["agents"]["defaults"]["model"]["primary"].get<std::string>().starts_with("mossling-managed/"))
      << config.dump(2);
  EXPECT_TRUE(fs::is_directory(state_dir() / "skills" / "checkpoint"));

  // A restart: start-up brings the gateway back and, once signed in, the
  // dashboard shows without the wizard and without set-up running again.
  quit_app();
  start_app();
  ASSERT_NO_FATAL_FAILURE(sign_in());
  EXPECT_FALSE(page_shows("Meet your assistant"));
  EXPECT_FALSE(page_shows("Background setup failed"));
  EXPECT_EQ(gateway_runs({"setup", "--workspace"}), 1u);
  type_message("again\n");
  wait_for_text("You said: again");
}

}  // namespace
}  // namespace mossling::window_test
