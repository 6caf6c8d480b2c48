/*
 * Runs the two check commands, `check_skill_readiness` and `check_skill_permission`, with real
 * shell lines and compares the command, output and exit code they answer. Both are expected to run
 * inside the skill's installed folder if it exists and to use the bare line otherwise. They differ
 * in their time limit and their log lines, and both must refuse bad input before the shell is
 * started.
 */
#include "skills/skill_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "skill_script_fixture.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SkillChecks : public test::SkillScriptTest {
 protected:
  // Both commands take the same two arguments, which lets a test loop over the command names.
  test::CallOutcome check(const char* command, std::string_view skill, std::string_view line) {
    return call(command, {{"skillName", skill}, {"checkCommand", line}});
  }
};

TEST_F(SkillChecks, RunsInsideTheInstalledFolderWhenThereIsOne) {
  fs::create_directories(installed("notes"));
  // The file exists in the installed folder alone, so `test -f token` succeeds after the `cd` and
  // fails with code 1 for the skill that is not installed.
  test::write_file(installed("notes") / "token", "x");
  for (const char* command : {"check_skill_readiness", "check_skill_permission"}) {
    test::CallOutcome out = check(command, "notes", "test -f token && echo found");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value, json({{"command", "cd '" + installed("notes").string() +
                                               "' && test -f token && echo found"},
                               {"output", "found\n"},
                               {"exit_code", 0}}));
    // Not installed: the command alone, run wherever the shell starts.
    out = check(command, "absent", "test -f token");
    EXPECT_EQ(out.value, json({{"command", "test -f token"}, {"output", ""}, {"exit_code", 1}}));
  }
  // One line is expected although readiness ran twice: the run for `absent` has no `cd` in its
  // command.
  EXPECT_EQ(test::log_lines_containing("check_skill_readiness: running with 5s timeout: cd '")
                .size(),
            1u);
  EXPECT_EQ(test::log_lines_containing("check_skill_permission: running shell_cmd=test -f token")
                .size(),
            1u);
  EXPECT_EQ(test::log_lines_containing(
                "check_skill_permission called: skill_name=absent check_command=test -f token")
                .size(),
            1u);
}

// A home folder with a blank and a quote stays one word of the line.
TEST_F(SkillChecks, FolderIsOneShellWordWhateverTheHomeFolderHolds) {
  // Besides the blank and the quote, `$(home)` would be run as a command if the folder were put
  // between double quotes.
  fs::path home = sandbox().root() / "the user's $(home)";
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(installed("notes"));
  test::CallOutcome out = check("check_skill_readiness", "notes", "pwd");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["exit_code"], 0) << out.value;
  EXPECT_EQ(out.value["output"], installed("notes").string() + "\n");
}

// The readiness limit is the short one; the permission check waits longer.
TEST_F(SkillChecks, ReadinessTimesOutWherePermissionCompletes) {
  // With the limit at 1 s, a sleep of 2 s is cut off for readiness. The permission check is not
  // touched by this setting and reaches its `done`.
  timing().skill_readiness_limit = 1s;
  test::CallOutcome readiness = check("check_skill_readiness", "slow", "sleep 2; echo done");
  // A timeout is still a successful call: it is told through the output text and exit code 1, not
  // through an error.
  EXPECT_EQ(readiness.value,
            json({{"command", "sleep 2; echo done"}, {"output", "Timed out"}, {"exit_code", 1}}));
  test::CallOutcome permission = check("check_skill_permission", "slow", "sleep 2; echo done");
  EXPECT_EQ(permission.value["output"], "done\n");
  EXPECT_EQ(permission.value["exit_code"], 0);
}

TEST_F(SkillChecks, RejectsBadNamesAndMissingHomeBeforeRunningAnything) {
  // The line would create this file, so its absence at the end proves that neither refused call
  // ran anything.
  fs::path marker = sandbox().tmp() / "ran";
  std::string line = "touch '" + marker.string() + "'";
  test::CallOutcome bad = check("check_skill_permission", "../notes", line);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(), "Invalid skill name \"../notes\": only [a-zA-Z0-9_-] allowed");
  ::unsetenv("HOME");
  test::CallOutcome no_home = check("check_skill_readiness", "notes", line);
  EXPECT_FALSE(no_home.ok);
  EXPECT_EQ(no_home.error(), "HOME not set");
  EXPECT_FALSE(fs::exists(marker));
  // HOME is still unset here, yet the error is about the argument: arguments are checked before
  // the command looks for the home folder.
  test::CallOutcome missing = call("check_skill_readiness", {{"skillName", "notes"}});
  EXPECT_EQ(missing.error(),
            "invalid args `checkCommand` for command `check_skill_readiness`: command "
            "check_skill_readiness missing required key checkCommand");
}

}  // namespace
}  // namespace mossling
