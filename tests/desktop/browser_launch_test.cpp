/*
 * Runs browser choice, profile search and the ensure_chrome_running command against a sandbox in
 * which the installed browsers are small fake programs. A test writes those programs and the
 * preference files of profiles under .config in the sandbox's home. It then compares the record
 * the command answers (line, output, exit code) with the arguments the fake browser received. The
 * two differ on purpose: the line is quoted for a shell, the arguments are not. What pgrep answers
 * decides whether a browser is started at all.
 */
#include "desktop/browser_launch.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "core/child_process.hpp"
#include "desktop/desktop_test_support.hpp"
#include "support/eventually.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::command_result_of;
using test::write_file;

// Only the path tells the two apart: this one contains browser-extension, the other does not.
constexpr const char* kWithExtension =
    R"({"extensions":{"settings":{"abc":{"path":"/home/u/.tidewell/skills/browser-extension/dist"}}}})";
constexpr const char* kOtherExtension = R"({"extensions":{"settings":{"abc":{"path":"/opt/other"}}}})";

// Only what the test puts there is installed; the fake pgrep in front of the
// real one says nothing runs.
class BrowserLaunchTest : public test::AppTest {
 protected:
  // The base class comes first because the sandbox is used right after it. pgrep is both linked
  // and faked: the fake lies in the bin folder, which PATH lists first, so removing it uncovers
  // the real one. Exit status 1 is pgrep's answer for no match.
  void SetUp() override {
    AppTest::SetUp();
    test::use_only_programs(sandbox(), {"date", "mv", "pgrep"});
    sandbox().write_recording_program("pgrep", "", 1);
  }

  fs::path data_dir(const char* folder) { return sandbox().home() / ".config" / folder; }
  void profile(const char* folder, const std::string& name, const char* file, const char* prefs) {
    write_file(data_dir(folder) / name / file, prefs);
  }
  CommandResult ensure() { return command_result_of(call("ensure_chrome_running")); }
  // Polls because the browser's record may appear only after the command has answered. The
  // predicate stores what it read last, so the calls returned are the ones that ended the wait. If
  // none come, the expectation fails and the list is empty.
  std::vector<std::vector<std::string>> launches(const char* binary) {
    std::vector<std::vector<std::string>> calls;
    EXPECT_TRUE(test::eventually([&] { return !(calls = sandbox().recorded_calls(binary)).empty(); }));
    return calls;
  }
};

// Browsers are added from the least preferred to the most, so each new one must displace the
// choice before it. With nothing installed the answer is still Google Chrome, which gives the
// command a program name to fail with.
TEST_F(BrowserLaunchTest, TheFirstInstalledBrowserOfThePreferenceOrderIsChosen) {
  EXPECT_EQ(choose_browser().name, "Google Chrome") << "nothing installed";
  sandbox().write_recording_program("chromium");
  EXPECT_EQ(choose_browser().name, "Chromium");
  sandbox().write_recording_program("brave-browser");
  EXPECT_EQ(choose_browser().name, "Brave Browser");
  sandbox().write_recording_program("google-chrome");
  EXPECT_EQ(choose_browser().name, "Google Chrome");
}

TEST_F(BrowserLaunchTest, ARunningBrowserIsLeftAlone) {
  sandbox().write_recording_program("brave-browser");
  // Replaces the fake from SetUp: status 0 means that a process matched.
  sandbox().write_recording_program("pgrep", "", 0);
  profile("BraveSoftware/Brave-Browser", "Default", "Secure Preferences", kWithExtension);
  EXPECT_EQ(ensure(), (CommandResult{"ensure_chrome_running", "Brave Browser is already running.", 0}));
  // The search is for the exact process name and this user's processes only. The process is called
  // brave although the program started is brave-browser.
  EXPECT_EQ(sandbox().recorded_calls("pgrep"),
            (std::vector<std::vector<std::string>>{{"-x", "-u", std::to_string(::getuid()), "brave"}}));
  // The profile with the extension would be opened if the browser were not running, so an empty
  // record shows that the check came first.
  EXPECT_TRUE(sandbox().recorded_calls("brave-browser").empty());
}

// A real process named like the browser counts as running (pgrep -x on the
// process name).
TEST_F(BrowserLaunchTest, AProcessNamedLikeTheBrowserCountsAsRunning) {
  fs::remove(sandbox().bin() / "pgrep");
  // Given as a full path because PATH no longer leads to sleep.
  Result<std::string> sleep = find_program("/bin/sleep");
  ASSERT_TRUE(sleep);
  // Linux names a process after the file it was executed from, so a copy of sleep called chromium
  // is what pgrep -x chromium finds.
  fs::copy_file(*sleep, sandbox().bin() / "chromium");
  SpawnOptions options;
  options.argv = {(sandbox().bin() / "chromium").string(), "30"};
  Result<ChildProcess> fake_browser = ChildProcess::spawn(options);
  ASSERT_TRUE(fake_browser) << fake_browser.error();
  EXPECT_EQ(ensure(), (CommandResult{"ensure_chrome_running", "Chromium is already running.", 0}));
  (void)fake_browser->kill(SIGKILL);
  (void)fake_browser->wait();
}

// Three of the four profiles hold the extension, but the guest and system profiles are passed over
// and Default holds another one. That leaves Profile 3 as the one right answer in whatever order
// the folder is listed.
TEST_F(BrowserLaunchTest, TheProfileWithTheExtensionIsOpened) {
  sandbox().write_recording_program("chromium");
  profile("chromium", "Default", "Secure Preferences", kOtherExtension);
  profile("chromium", "Guest Profile", "Secure Preferences", kWithExtension);
  profile("chromium", "System Profile", "Secure Preferences", kWithExtension);
  profile("chromium", "Profile 3", "Secure Preferences", kWithExtension);
  EXPECT_EQ(ensure(), (CommandResult{"chromium --profile-directory='Profile 3'", "", 0}));
  EXPECT_EQ(launches("chromium"), (std::vector<std::vector<std::string>>{{"--profile-directory=Profile 3"}}));
}

// An entry counts only by a text path inside the settings object: the word browser-extension as a
// key beside settings, or as an element of an array, finds nothing. A file that does not parse is
// skipped and the search goes on to the next profile.
TEST_F(BrowserLaunchTest, ProfileSearch) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> profiles;  // folder, Secure Preferences
    std::optional<std::string> found;
  } cases[] = {
      {"no profiles", {}, std::nullopt},
      {"path not a text", {{"Default", R"({"extensions":{"settings":{"a":{"path":7}}}})"}}, std::nullopt},
      {"no settings", {{"Default", R"({"extensions":{"browser-extension":{}}})"}}, std::nullopt},
      {"settings not an object", {{"Default", R"({"extensions":{"settings":["browser-extension"]}})"}}, std::nullopt},
      {"not JSON, then one with it", {{"Default", "{"}, {"Profile 1", kWithExtension}}, "Profile 1"},
      {"a quote in the name", {{"Profile 'q'", kWithExtension}}, "Profile 'q'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a numbered folder of its own, so profiles of an earlier case cannot be found
    // by a later one. It is created here because the first case writes no file into it.
    const fs::path dir = sandbox().home() / "cases" / std::to_string(n++);
    fs::create_directories(dir);
    for (const auto& [name, prefs] : c.profiles) write_file(dir / name / "Secure Preferences", prefs);
    EXPECT_EQ(find_extension_profile(dir), c.found);
  }
  // "Preferences" counts as well as "Secure Preferences".
  write_file(sandbox().home() / "plain" / "Default" / "Preferences", kWithExtension);
  EXPECT_EQ(find_extension_profile(sandbox().home() / "plain"), "Default");
}

// Directory order is unspecified, so the test lists the folder itself to learn which profile comes
// first instead of expecting Profile 1. Nothing changes the folder between the two listings.
TEST_F(BrowserLaunchTest, OfTwoProfilesWithTheExtensionTheFirstListedWins) {
  const fs::path dir = sandbox().home() / "two";
  write_file(dir / "Profile 1" / "Secure Preferences", kWithExtension);
  write_file(dir / "Profile 2" / "Secure Preferences", kWithExtension);
  std::string first_listed;
  for (const auto& entry : fs::directory_iterator(dir)) {
    first_listed = entry.path().filename().string();
    break;
  }
  EXPECT_EQ(find_extension_profile(dir), first_listed);
}

TEST_F(BrowserLaunchTest, WithoutAProfileTheBrowserStartsPlainly) {
  sandbox().write_recording_program("chromium");
  EXPECT_EQ(ensure(), (CommandResult{"chromium", "", 0}));
  // The inner braces are one call with an empty argument list, which is not the same as no call.
  EXPECT_EQ(launches("chromium"), (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(BrowserLaunchTest, AQuoteInTheProfileNameIsEscapedInTheLineOnly) {
  sandbox().write_recording_program("chromium");
  profile("chromium", "Profile 'x'", "Secure Preferences", kWithExtension);
  // Inside single quotes a shell needs '\'' for a quote: close, escaped quote, reopen. Profile 'x'
  // therefore becomes 'Profile '\''x'\''' in the line, while the program gets the name unchanged.
  EXPECT_EQ(ensure(), (CommandResult{"chromium --profile-directory='Profile '\\''x'\\'''", "", 0}));
  EXPECT_EQ(launches("chromium"), (std::vector<std::vector<std::string>>{{"--profile-directory=Profile 'x'"}}));
}

TEST_F(BrowserLaunchTest, FailuresAreAnsweredInTheRecord) {
  // No browser is installed, so the fallback google-chrome is tried and the system's error for a
  // missing file becomes the output.
  CommandResult none = ensure();
  EXPECT_EQ(none.command, "google-chrome");
  EXPECT_EQ(none.output, "Failed to spawn: No such file or directory (os error 2)");
  EXPECT_EQ(none.exit_code, 1);
  // One that cannot start answers a failure with its status, not a success.
  sandbox().write_program("chromium", "echo 'Missing X server or $DISPLAY' >&2\nexit 21\n");
  // The browser's own status 21 is passed on, and its error text is not part of the output.
  EXPECT_EQ(ensure(), (CommandResult{"chromium", "Chromium ended at once with exit code 21.", 21}));
  ::unsetenv("HOME");
  // Without HOME the record carries the command's name and not a browser's line, although chromium
  // is still installed.
  EXPECT_EQ(ensure(), (CommandResult{"ensure_chrome_running", "Env error: HOME not set", 1}));
}

}  // namespace
}  // namespace mossling
