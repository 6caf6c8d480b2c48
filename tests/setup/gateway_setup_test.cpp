#include "setup/gateway_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/timing.hpp"
#include "setup/setup_test_support.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GatewaySetup : public test::StandinCliTest {
 protected:
  fs::path state_dir() { return sandbox().home() / ".tidewell"; }
};

TEST_F(GatewaySetup, WorkspaceLineCreatesTheFolderTheDetectionLooksFor) {
  test::CallOutcome out = call("run_tidewell_setup_workspace");
  fs::path workspace = state_dir() / "workspace";
  // The answer shows the line as written, with its "~", while the program's output and recorded
  // arguments hold the full path.
  EXPECT_EQ(out.value, json({{"command", "tidewell setup --workspace ~/.tidewell/workspace"},
                             {"output", fmt::format("Workspace ready at {}\n", workspace.string())},
                             {"exit_code", 0}}));
  EXPECT_TRUE(fs::is_directory(workspace));
  // The login shell expanded the "~".
  EXPECT_EQ(recorded_argvs(), std::vector<json>{json({"setup", "--workspace", workspace.string()})});
  // Again on an existing workspace: the program's answer, nothing added.
  EXPECT_EQ(call("run_tidewell_setup_workspace").value["exit_code"], 0);
}

TEST_F(GatewaySetup, SetupAndDaemonLinesPassTheProgramsAnswerOn) {
  test::CallOutcome setup = call("run_tidewell_setup");
  EXPECT_EQ(setup.value, json({{"command", "tidewell setup"},
                               {"output", fmt::format("Tidewell set up in {}\n", state_dir().string())},
                               {"exit_code", 0}}));
  EXPECT_TRUE(fs::is_directory(state_dir() / "workspace"));
  EXPECT_TRUE(fs::exists(state_dir() / "tidewell.json"));
  test::CallOutcome daemon = call("start_tidewell_daemon");
  EXPECT_EQ(daemon.value, json({{"command", "tidewell onboard --install-daemon"},
                                {"output", "Gateway daemon installed.\n"},
                                {"exit_code", 0}}));
  // One entry for each run, in call order and without the program's name.
  EXPECT_EQ(recorded_argvs(),
            (std::vector<json>{json({"setup"}), json({"onboard", "--install-daemon"})}));
}

// 127 is the shell's own code for a command it cannot find, and its message becomes the output.
// The call itself still succeeds, which is asserted first because the other checks read its value.
TEST_F(GatewaySetup, MissingGatewayProgramIsAnExitCodeNotARejection) {
  fs::remove(sandbox().bin() / "tidewell");
  for (const char* command : {"run_tidewell_setup", "run_tidewell_setup_workspace",
                              "start_tidewell_daemon"}) {
    test::CallOutcome out = call(command);
    ASSERT_TRUE(out.ok) << command;
    EXPECT_EQ(out.value["exit_code"], 127) << command;
    EXPECT_EQ(out.value["output"], "zsh:1: command not found: tidewell\n") << command;
  }
}

// Both hand the onboarding to Terminal with the same osascript line.
TEST_F(GatewaySetup, TerminalOnboardingRunsOsascriptWordForWord) {
  sandbox().write_recording_program("osascript", "", 0);
  // Each "-e" passes one line of AppleScript, so the quotes around the onboarding command must
  // arrive as part of a single argument.
  const std::vector<std::string> argv = {
      "-e", "tell application \"Terminal\" to activate", "-e",
      "tell application \"Terminal\" to do script \"tidewell onboard --install-daemon\""};
  for (const char* command : {"start_tidewell", "launch_terminal_onboard"}) {
    test::CallOutcome out = call(command);
    EXPECT_EQ(out.value, json({{"command", kTerminalOnboardLine}, {"output", ""}, {"exit_code", 0}}))
        << command;
  }
  // Two equal entries, one for each command.
  EXPECT_EQ(sandbox().recorded_calls("osascript"), (std::vector<std::vector<std::string>>{argv, argv}));
}

TEST_F(GatewaySetup, TerminalOnboardingFailureAndTimeLimit) {
  // The script writes only to stderr, so this also shows that stderr ends up in the output.
  sandbox().write_program("osascript", "echo 'execution error: Terminal got an error.' >&2; exit 1");
  test::CallOutcome failed = call("start_tidewell");
  EXPECT_EQ(failed.value["output"], "execution error: Terminal got an error.\n");
  EXPECT_EQ(failed.value["exit_code"], 1);

  // Shortened only now, so the failing script above ran under the usual limit. A time-out also
  // answers with exit code 1; the text "Timed out" is what tells it from a script that failed.
  timing().setup_line_limit = 1s;
  sandbox().write_program("osascript", "sleep 20");
  test::CallOutcome late = call("launch_terminal_onboard");
  EXPECT_EQ(late.value, json({{"command", kTerminalOnboardLine}, {"output", "Timed out"}, {"exit_code", 1}}));
}

}  // namespace
}  // namespace mossling
