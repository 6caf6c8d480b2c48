#include "setup/provider_sign_in.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "app/shell_runner.hpp"
#include "core/timing.hpp"
#include "setup/setup_test_support.hpp"
#include "support/app_test.hpp"
#include "support/eventually.hpp"
#include "support/scoped_timing.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Our children whose arguments, joined by blanks, contain `text`.
std::vector<pid_t> children_running(std::string_view text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string stat = test::read_file(entry.path() / "stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) continue;
    std::string cmdline = test::read_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(entry.path().filename()));
  }
  return found;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

class SignIn : public test::StandinCliTest {
 protected:
  // The paste-token runs the stand-in recorded, oldest first.
  std::vector<json> pasted() {
    std::vector<json> found;
    for (const json& line : recorded())
      if (line.contains("pasteToken")) found.push_back(line["pasteToken"]);
    return found;
  }
  // What is left in the temporary folder besides the record.
  std::vector<std::string> temp_leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox().tmp()))
      if (e.path() != record_file()) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path login_marker() {
    return sandbox().home() / ".tidewell" / "auth-login-google-antigravity.json";
  }
};

TEST_F(SignIn, PasteTokenArrivesIntactAndNeverInTheScript) {
  // chmod is looked up on PATH: this one keeps a copy of the script and the
  // modes of it and its folder while the command runs.
  fs::path seen = sandbox().root() / "seen";
  sandbox().write_program("chmod", fmt::format("stat -c %a \"$2\" \"$(dirname \"$2\")\" > {0}.modes; "
                                               "cp \"$2\" {0}.script",
                                               test::shell_quote(seen.string())));
  const std::string token = R"(sk-ant-oat01-"[$(touch x)]\'`;)";
  test::CallOutcome out = call("save_setup_token", {{"provider", "kimi"}, {"token", token}});
  EXPECT_EQ(out.value["command"], "tidewell models auth paste-token");
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  EXPECT_NE(out.value["output"].get<std::string>().find("Token saved"), std::string::npos);
  ASSERT_EQ(pasted().size(), 1u);
  EXPECT_EQ(pasted()[0], json({{"provider", "moonshot"}, {"token", token}, {"answer", ""},
                               {"expiresIn", "365d"}, {"terminal", true}}));

  EXPECT_EQ(test::read_file(seen.string() + ".modes"), "700\n700\n");
  std::string script = test::read_file(seen.string() + ".script");
  EXPECT_EQ(script, paste_token_script("moonshot"));
  EXPECT_EQ(script.find("sk-ant"), std::string::npos);
  EXPECT_TRUE(temp_leftovers().empty());
}

// The prompt's terminal echoes the pasted token; the answer never shows it.
TEST_F(SignIn, PasteTokenEchoedByThePromptIsMasked) {
  sandbox().write_program("tidewell", "printf 'Paste token: '; read line; echo \"saved $line\"");
  test::CallOutcome out = call("save_setup_token", {{"provider", "anthropic"}, {"token", "sk-ant-oat01-SECRET"}});
  const std::string output = out.value["output"].get<std::string>();
  EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
  EXPECT_NE(output.find("saved ***"), std::string::npos) << output;
}

TEST_F(SignIn, PasteTokenAnswersTheConfirmationAndPassesTheExitStatusOn) {
  ::setenv("TIDEWELL_FAKE_PASTE_TOKEN_CONFIRM", "1", 1);
  ::setenv("TIDEWELL_FAKE_PASTE_TOKEN_EXIT", "3", 1);
  test::CallOutcome out = call("save_setup_token", {{"provider", "openai"}, {"token", "tok"}});
  EXPECT_EQ(out.value["exit_code"], 3);
  ASSERT_EQ(pasted().size(), 1u);
  EXPECT_EQ(pasted()[0]["provider"], "openai");
  EXPECT_EQ(pasted()[0]["answer"], "y");
}

TEST_F(SignIn, PasteTokenRefusesAProviderThatIsNotAPlainWord) {
  for (const char* provider : {"open ai", "x\"; exec touch pwned; \"", "$(id)", ""}) {
    test::CallOutcome out = call("save_setup_token", {{"provider", provider}, {"token", "t"}});
    EXPECT_EQ(out.value, json({{"command", "tidewell models auth paste-token"},
                               {"output", fmt::format("Unknown provider: {}", provider)},
                               {"exit_code", 1}}));
  }
  EXPECT_TRUE(pasted().empty());
  EXPECT_TRUE(temp_leftovers().empty());
}

// The script waits 30 s for the prompt, then gives up with exit status 1.
TEST_F(SignIn, PasteTokenGivesUpWithoutAPrompt) {
  ::setenv("TIDEWELL_FAKE_PASTE_TOKEN_MODE", "no-prompt", 1);
  test::CallOutcome out =
      test::call(app, "save_setup_token", CommandArgs::from_json({{"provider", "anthropic"}, {"token", "t"}}), 60s);
  EXPECT_EQ(out.value["exit_code"], 1) << out.text;
  EXPECT_TRUE(pasted().empty());
  EXPECT_TRUE(temp_leftovers().empty());
}

// After the token, a program that never ends: the exchange has an end of its
// own, expect and what it spawned go, and so does the script's folder.
TEST_F(SignIn, PasteTokenEndsWhenTheProgramNeverDoes) {
  test::ScopedTiming limit(&Timing::paste_token_limit, std::chrono::milliseconds(3000));
  sandbox().write_program("tidewell", "printf 'Paste token: '; read line; echo got; exec sleep 300");
  test::CallOutcome out = call("save_setup_token", {{"provider", "anthropic"}, {"token", "sk-ant-oat01-SECRET"}});
  // What it printed so far is kept, the token masked, and the note names the program that hung.
  const std::string output = out.value["output"];
  EXPECT_NE(output.find("got"), std::string::npos) << output;
  EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
  EXPECT_TRUE(output.ends_with("\nTidewell did not answer within 3 s and was stopped.")) << output;
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_TRUE(temp_leftovers().empty());
}

TEST_F(SignIn, GoogleSignInStartsWhenThePluginIsOrWasEnabled) {
  ::setenv("TIDEWELL_FAKE_AUTH_LOGIN_DELAY_MS", "1000", 1);
  for (const char* mode : {"", "already"}) {
    SCOPED_TRACE(mode);
    ::setenv("TIDEWELL_FAKE_PLUGINS_ENABLE", mode, 1);
    fs::remove(login_marker());
    test::CallOutcome out = call("run_google_oauth");
    const std::string enabled = *mode ? "Plugin google-antigravity-auth is already enabled\n"
                                      : "Enabled plugin google-antigravity-auth\n";
    EXPECT_EQ(out.value, json({{"command", "google oauth"},
                               {"output", enabled +
                                              "Google OAuth launched – waiting for browser sign-in.\n"},
                               {"exit_code", 0}}));
    // The sign-in goes on after the answer, on a terminal, and is reaped when it ends.
    EXPECT_FALSE(fs::exists(login_marker()));
    std::vector<pid_t> login;
    // Until it has started the program, the child still shows our own arguments.
    ASSERT_TRUE(test::eventually([&] {
      login = children_running("models auth login");
      return login.size() == 1;
    }));
    ASSERT_TRUE(test::eventually([&] { return fs::exists(login_marker()); }, 10s));
    EXPECT_EQ(json::parse(test::read_file(login_marker())),
              json({{"provider", "google-antigravity"}, {"setDefault", true}, {"terminal", true}}));
    EXPECT_TRUE(test::eventually([&] { return !process_exists(login[0]); }, 10s))
        << "the sign-in was not reaped";
  }
}

TEST_F(SignIn, GoogleSignInStopsWhenThePluginFails) {
  ::setenv("TIDEWELL_FAKE_PLUGINS_ENABLE", "fail", 1);
  EXPECT_EQ(call("run_google_oauth").text,
            R"({"command":"google oauth","output":"Unknown plugin\n","exit_code":1})");
  EXPECT_TRUE(children_running("models auth login").empty());
}

TEST_F(SignIn, ClaudeSetupTokenAnswersTheTranscript) {
  test::use_shared_fake(sandbox(), "claude");
  timing().claude_setup_typing_interval = 100ms;
  test::CallOutcome out = call("run_claude_setup_token");
  EXPECT_EQ(out.value["command"], "claude setup-token");
  EXPECT_EQ(out.value["exit_code"], 0);
  const std::string transcript = out.value["output"];
  EXPECT_NE(transcript.find("Terminal: yes\r\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Your token: sk-ant-oat01-FAKE-0123456789abcdef\r\n"), std::string::npos)
      << transcript;
  EXPECT_TRUE(temp_leftovers().empty());

  ::setenv("CLAUDE_FAKE_SETUP_TOKEN", "cancel", 1);
  test::CallOutcome cancelled = call("run_claude_setup_token");
  EXPECT_EQ(cancelled.value["exit_code"], 1);
  EXPECT_NE(cancelled.value["output"].get<std::string>().find("cancelled"), std::string::npos);
  EXPECT_TRUE(temp_leftovers().empty());
}

// A sign-in never finished in the browser: the flow is stopped at its limit
// and says so, with what it showed until then; it writes without end only up
// to the cap.
TEST_F(SignIn, ClaudeSetupTokenHasAnEnd) {
  timing().claude_setup_limit = 2000ms;
  sandbox().write_program("claude", "echo 'Open the browser'; exec sleep 300");
  test::CallOutcome hung = call("run_claude_setup_token");
  EXPECT_EQ(hung.value["exit_code"], 1);
  const std::string shown = hung.value["output"];
  EXPECT_TRUE(shown.ends_with("Open the browser\r\nStopped after 0 minutes without an end.")) << shown;
  EXPECT_TRUE(temp_leftovers().empty());
  EXPECT_TRUE(children_running("sleep 300").empty());

  timing().claude_setup_limit = 60000ms;
  sandbox().write_program("claude", "exec yes flood");
  test::CallOutcome flood = call("run_claude_setup_token");
  const std::string output = flood.value["output"];
  EXPECT_TRUE(output.ends_with(fmt::format("\n{}", kOutputCutNote))) << output.substr(output.size() - 60);
  EXPECT_LE(output.size(), kMaxShellOutput + 64);
}

}  // namespace
}  // namespace mossling
