#include "desktop/open_links.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/desktop_test_support.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

class OpenLinksTest : public test::AppTest {
 protected:
  std::string home() { return sandbox().home().string(); }
  std::vector<std::vector<std::string>> opener_calls() { return sandbox().recorded_calls("xdg-open"); }
  CommandResult answer(const test::CallOutcome& out) { return test::command_result_of(out); }
};

// The path reaches the opener as one argument, exactly as given after the
// home rule: nothing in it is interpreted by a shell.
TEST_F(OpenLinksTest, OpenPathHandsTheOpenerThePathAsOneArgument) {
  sandbox().write_recording_program("xdg-open", "opened");
  const struct {
    std::string path;
    std::string argument;
    std::string command;
  } cases[] = {
      {"~", home(), "open \"" + home() + "\""},
      {"~/x~y", home() + "/x~y", "open \"" + home() + "/x~y\""},
      {"~bob/x", "~bob/x", "open \"~bob/x\""},
      {"x~", "x~", "open \"x~\""},
      {"/tmp/with blank.txt", "/tmp/with blank.txt", "open \"/tmp/with blank.txt\""},
      {"$(touch pwned)`touch pwned2`\\\"q", "$(touch pwned)`touch pwned2`\\\"q",
       "open \"$(touch pwned)`touch pwned2`\\\\\"q\""},
      {"-n.txt", "./-n.txt", "open \"-n.txt\""},
      {"", "", "open \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = opener_calls().size();
    EXPECT_EQ(answer(call("open_path", {{"path", c.path}})), (CommandResult{c.command, "opened", 0}));
    auto calls = opener_calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), std::vector<std::string>{c.argument});
  }
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(sandbox().home() / "pwned"));
}

TEST_F(OpenLinksTest, OpenPathRefusesWhatOpeningCouldRunAndStartsNothing) {
  sandbox().write_recording_program("xdg-open");
  const fs::path tool = sandbox().home() / "tool";
  write_file(tool, "#!/bin/sh\n");
  fs::permissions(tool, fs::perms::owner_all);
  write_file(sandbox().home() / "run.desktop", "[Desktop Entry]\n");
  fs::create_symlink(sandbox().home() / "run.desktop", sandbox().home() / "notes.txt");
  const std::string paths[] = {
      "a\nb",
      "a\rb",
      std::string("a\0b", 3),
      tool.string(),
      "~/run.desktop",
      "x.sh",
      "x.command",
      "X.SH",
      "/Applications/Thing.app",
      "/Applications/Thing.app/",
      "~/notes.txt",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    CommandResult result = answer(call("open_path", {{"path", path}}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.starts_with("Refused to open")) << result.output;
  }
  EXPECT_TRUE(opener_calls().empty());
  // Folders have execute bits too, and are the most common thing opened.
  EXPECT_EQ(answer(call("open_path", {{"path", "~"}})).exit_code, 0);
}

TEST_F(OpenLinksTest, OpenPathPassesTheOpenersOutputAndStatusOn) {
  sandbox().write_program("xdg-open", "printf out; printf err >&2; exit 4");
  EXPECT_EQ(answer(call("open_path", {{"path", "/nowhere"}})), (CommandResult{"open \"/nowhere\"", "outerr", 4}));
}

TEST_F(OpenLinksTest, OpenPathGivesUpOnAnOpenerThatNeverEnds) {
  test::ScopedTiming limit(&Timing::open_path_limit, std::chrono::milliseconds(300));
  sandbox().write_program("xdg-open", "sleep 30 & wait");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer(call("open_path", {{"path", "/x"}})), (CommandResult{"open \"/x\"", "Timed out", 1}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "what the opener started was killed too";
}

TEST_F(OpenLinksTest, OpenPathWithoutHomeAnswersTheEnvironmentError) {
  ::unsetenv("HOME");
  EXPECT_EQ(answer(call("open_path", {{"path", "~"}})), (CommandResult{"open_path", "Env error: HOME not set", 1}));
}

TEST_F(OpenLinksTest, OpenExternalUrlOpensWebLinksOnlyAndAsReceived) {
  sandbox().write_recording_program("xdg-open");
  for (const char* url : {"HTTPS://Example.com/A?b=1", "http://x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(answer(call("open_external_url", {{"url", url}})), (CommandResult{fmt::format("open {}", url), "", 0}));
    EXPECT_EQ(opener_calls().back(), std::vector<std::string>{url});
  }
  const std::size_t opened = opener_calls().size();
  for (const char* url : {"mailto:a@b.c", "file:///etc/passwd", "ftp://x", "http:/x", "", " http://x", "-http://x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(answer(call("open_external_url", {{"url", url}})),
              (CommandResult{"open <url>", "Only http/https URLs are allowed.", 1}));
  }
  EXPECT_EQ(opener_calls().size(), opened);
}

TEST_F(OpenLinksTest, OpenExternalUrlReportsStatusSignalAndStartFailure) {
  sandbox().write_program("xdg-open", "printf 'no browser'; exit 3");
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})),
            (CommandResult{"open https://a", "no browser", 3}));
  sandbox().write_program("xdg-open", "kill -TERM $$");
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})).exit_code, -1);
  fs::remove(sandbox().bin() / "xdg-open");
  test::use_only_programs(sandbox(), {});
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})),
            (CommandResult{"open https://a", "Failed to open URL: No such file or directory (os error 2)", 1}));
}

}  // namespace
}  // namespace mossling
