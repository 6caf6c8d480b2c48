// A new user on a machine where nothing was set up: the program as the build
// installs it, an empty home folder, the stand-in account service. Set-up runs
// behind the sign-in screen; then the persona, every install row done, the
// dashboard with a reply, and a restart that goes straight back to it.
#include <fmt/format.h>

#include "core/process_table.hpp"
#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

class FirstRunJourney : public JourneyFixture {
 protected:
  FirstRunJourney() : JourneyFixture(JourneyHome::empty, /*debug=*/true) {}

  // How often the gateway's command line ran with these first arguments.
  std::size_t gateway_runs(const json& first_args) const {
    std::size_t n = 0;
    for (const json& line : gateway_record()) {
      const json& argv = line.value("argv", json::array());
      if (argv.size() >= first_args.size() &&
          std::equal(first_args.begin(), first_args.end(), argv.begin())) {
        ++n;
      }
    }
    return n;
  }

  // Set-up runs while the user signs in; its last stage starts the gateway.
  void wait_for_background_setup() {
    ASSERT_TRUE(test::eventually([&] { return gateway_healthy() || page_shows("Background setup failed"); },
                                 kSetUpLimit))
        << diagnostics();
    EXPECT_FALSE(page_shows("Background setup failed")) << diagnostics();
  }
};

constexpr const char* kDoneRows =
    "document.querySelectorAll('[aria-label=\"Install progress\"] li[data-status=\"done\"]').length";

TEST_F(FirstRunJourney, SetsUpFromAnEmptyHomeChatsAndComesBackToTheDashboard) {
  ASSERT_FALSE(fs::exists(state_dir())) << "the journey starts without any gateway state";
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));

  ASSERT_NO_FATAL_FAILURE(wait_for_background_setup());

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

// The set-up killed while its ninth stage runs the default skill's install.sh
// (in the background, behind the sign-in screen), then the program started
// again: the next start ends the script that was left running and rolls the
// half install back, and the set-up, running again, installs the skill and
// reaches "You're all set".
TEST_F(FirstRunJourney, ASetUpKilledWhileItInstallsTheDefaultSkillIsAllSetAfterARestart) {
  // The shipped checkpoint's install.sh keeps its process id and waits while
  // the journey holds its first run.
  const fs::path script = sandbox().home() / ".local" / "share" / "mossling" / "skills" / "checkpoint" / "install.sh";
  const std::string shipped = test::read_file(script);
  ASSERT_FALSE(shipped.empty());
  const fs::path home = sandbox().home();
  test::write_file(script, "n=$(( $(cat \"$HOME/checkpoint-runs\" 2>/dev/null || echo 0) + 1 ))\n"
                           "echo $n > \"$HOME/checkpoint-runs\"; echo $$ > \"$HOME/checkpoint-pid-$n\"\n"
                           "while [ -e \"$HOME/hold-checkpoint-$n\" ]; do sleep 0.1; done\n" +
                               shipped);
  test::write_file(home / "hold-checkpoint-1", "");
  // The set-up goes on while the script runs; it waits at its first gateway
  // setting (the twelfth stage) until the program is gone, and that setting
  // is then never made.
  const fs::path settings_held = sandbox().root() / "hold-config-set";
  test::write_file(settings_held, "");
  set_gateway_knobs({{"TIDEWELL_FAKE_CONFIG_SET_HOLD", settings_held.string()}});

  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));
  ASSERT_TRUE(test::eventually([&] { return fs::exists(home / "checkpoint-pid-1"); }, kSetUpLimit))
      << diagnostics();
  const int held = std::stoi(test::read_file(home / "checkpoint-pid-1"));
  kill_app();
  fs::remove(settings_held);
  ASSERT_TRUE(fs::is_directory(state_dir() / "skills" / "checkpoint")) << "the half install is there";
  // Set-up gives the gateway its mode only at that twelfth stage; the
  // stand-in's own workspace set-up writes one already, so the journey takes
  // it out again, as a machine stopped there has it: start-up then sends the
  // user back to set-up.
  json config = json::parse(test::read_file(state_dir() / "tidewell.json"));
  ASSERT_TRUE(config["gateway"].is_object()) << config.dump(2);
  config["gateway"].erase("mode");
  test::write_file(state_dir() / "tidewell.json", config.dump(2));

  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));
  ASSERT_NO_FATAL_FAILURE(wait_for_background_setup());
  const std::optional<ProcessEntry> first = read_process(held);
  EXPECT_FALSE(first && first->running()) << "the first install.sh still runs";
  ASSERT_NO_FATAL_FAILURE(complete_browser_sign_in());
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Meet your assistant"));
  ASSERT_NO_FATAL_FAILURE(fill_in_persona());
  ASSERT_NO_FATAL_FAILURE(wait_for_text("You're all set", kSetUpLimit));
  EXPECT_FALSE(page_shows("not installed by Mossling"));

  // The skill was installed once more, whole, with its commands linked.
  EXPECT_EQ(test::read_file(home / "checkpoint-runs"), "2\n");
  EXPECT_TRUE(fs::exists(state_dir() / "bin" / "checkpoint-status"));
  EXPECT_FALSE(fs::exists(state_dir() / "skills" / "checkpoint" / "install.sh"));
  for (const fs::directory_entry& e : fs::directory_iterator(state_dir() / "skills"))
    EXPECT_EQ(e.path().filename().string().find('.'), std::string::npos) << "left over: " << e.path();
}

}  // namespace
}  // namespace mossling::window_test
