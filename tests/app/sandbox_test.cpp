/*
 * Tests of the sandbox that other tests run in: it swaps the process environment for private
 * folders while it lives, and its fake programs log the arguments they are started with.
 */
#include <cstdlib>

#include "core/child_process.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

using test::Sandbox;

TEST(Sandbox, IsolatesAndRestoresTheEnvironment) {
  ::setenv("MOSSLING_DEBUG", "1", 1);
  ::setenv("TIDEWELL_STATE_DIR", "/x", 1);
  // Copied into a string because the pointer from getenv may not outlive a later change to the
  // variable.
  const std::string home_before = std::getenv("HOME") ? std::getenv("HOME") : "";
  {
    Sandbox box;
    EXPECT_EQ(std::getenv("MOSSLING_DEBUG"), nullptr);
    EXPECT_EQ(std::getenv("TIDEWELL_STATE_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("HOME")), box.home().string());
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), box.tmp().string());
    // rfind from position 0 can match only at the start, so the sandbox's bin folder must be the
    // first PATH entry.
    EXPECT_EQ(std::string(std::getenv("PATH")).rfind(box.bin().string() + ":", 0), 0u);
  }
  EXPECT_STREQ(std::getenv("MOSSLING_DEBUG"), "1");
  EXPECT_STREQ(std::getenv("TIDEWELL_STATE_DIR"), "/x");
  EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), home_before);
  ::unsetenv("MOSSLING_DEBUG");
  ::unsetenv("TIDEWELL_STATE_DIR");
}

TEST(Sandbox, RecordingProgramsKeepEveryArgumentOfEveryRun) {
  Sandbox box;
  // Status 3 is told apart from a plain success or a generic failure.
  box.write_recording_program("dscl", "UserShell: /bin/zsh\n", 3);
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"dscl", ".", "-read", "/Users/u", "UserShell"},
        std::vector<std::string>{"dscl", "", "two words", "it's", "line\nbreak"}}) {
    SpawnOptions opts;
    opts.argv = argv;
    opts.stdout_mode = Stdio::pipe;
    auto child = ChildProcess::spawn(opts);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = child->communicate();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->out, "UserShell: /bin/zsh\n");
    ASSERT_TRUE(out->status.has_value());
    EXPECT_EQ(out->status->code(), 3);
  }
  std::vector<std::vector<std::string>> calls = box.recorded_calls("dscl");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{".", "-read", "/Users/u", "UserShell"}));
  // The line break inside the last argument must not split it in two, and the program name itself
  // is not recorded.
  EXPECT_EQ(calls[1], (std::vector<std::string>{"", "two words", "it's", "line\nbreak"}));
  EXPECT_TRUE(box.recorded_calls("never-run").empty());
}

}  // namespace
}  // namespace mossling
