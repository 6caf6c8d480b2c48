/*
 * Calls the setup commands by name and compares their answers while small scripts in the sandbox
 * play the tools. A check command answers with its command line, output and exit code; the install
 * snapshot gathers presence and versions into one object. PATH and HOME are changed per test to
 * make tools or the workspace go missing. The tests at the end cover the runtimes folder, which is
 * kept per process, so the one that sets it runs in a process of its own.
 */
#include "setup/tool_checks.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "setup/setup_test_support.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

class ToolChecks : public test::AppTest {
 protected:
  // PATH holds only the sandbox's programs (and `extra`), so a tool of this
  // machine cannot answer for a missing one.
  void only_sandbox_on_path(const std::string& extra = "") {
    // `extra` is appended as it is and so must begin with a colon, as in ":/usr/bin:/bin". The
    // sandbox's folder comes first, so its programs win over others of the same name.
    std::string path = sandbox().bin().string() + extra;
    ::setenv("PATH", path.c_str(), 1);
  }
  // npm prints 11.0.0, a number no expectation contains: the npm answers must show node's v25.8.1
  // instead.
  void install_tools() {
    test::use_standin_tidewell(sandbox());
    test::use_shared_fake(sandbox(), "claude");
    sandbox().write_program("git", "echo 'git version 2.47.3'");
    sandbox().write_program("node", "echo v25.8.1");
    sandbox().write_program("npm", "echo 11.0.0");
    sandbox().write_program("bun", "echo 1.3.9");
  }
  json snapshot() {
    test::CallOutcome out = call("get_install_snapshot");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(out.ok) << out.text;
    return out.value;
  }
};

struct CheckCase {
  const char* command;
  const char* line;
  const char* output;  // with every tool installed
};

// Outputs keep the newline the tool printed. The npm row uses node's check line and therefore
// expects node's version.
const CheckCase kChecks[] = {
    {"check_tidewell", kTidewellCheckLine, "2026.4.1\n"},
    {"check_git", kGitCheckLine, "git version 2.47.3\n"},
    {"check_npm", kNodeCheckLine, "v25.8.1\n"},
    {"check_bun", kBunCheckLine, "1.3.9\n"},
    {"check_claude_cli", kClaudeCheckLine, "2.1.0 (Claude Code)\n"},
};

TEST_F(ToolChecks, EachCheckAnswersItsLineAndTheVersion) {
  install_tools();
  for (const CheckCase& c : kChecks) {
    test::CallOutcome out = call(c.command);
    EXPECT_EQ(out.value, json({{"command", c.line}, {"output", c.output}, {"exit_code", 0}}))
        << c.command;
  }
}

// A missing tool is an ordinary answer: the same command line comes back with exit code 1, and the
// shell's complaint does not leak into the output.
TEST_F(ToolChecks, MissingToolAnswersExitOneWithoutOutput) {
  only_sandbox_on_path();
  for (const CheckCase& c : kChecks) {
    test::CallOutcome out = call(c.command);
    EXPECT_EQ(out.value, json({{"command", c.line}, {"output", ""}, {"exit_code", 1}}))
        << c.command;
  }
}

// The system's own git does not count (when this machine has one).
TEST_F(ToolChecks, SystemGitIsReportedMissing) {
  only_sandbox_on_path(":/usr/bin:/bin");
  EXPECT_EQ(call("check_git").value["exit_code"], 1);
  json found = snapshot();
  EXPECT_EQ(found["git"], false);
  EXPECT_TRUE(found["gitVersion"].is_null());
}

TEST_F(ToolChecks, SnapshotWithEverythingInstalled) {
  install_tools();
  fs::create_directories(sandbox().home() / ".tidewell" / "workspace");
  // Compares the raw text, so the order of the fields counts too. The installed git version has
  // lost its prefix to become 2.47.3, while the target version keeps its "v".
  EXPECT_EQ(call("get_install_snapshot").text,
            R"({"npm":true,"bun":true,"git":true,"tidewell":true,"workspace":true,)"
            R"("npmVersion":"v25.8.1","bunVersion":"1.3.9","gitVersion":"2.47.3",)"
            R"("tidewellVersion":"2026.4.1","npmTargetVersion":"v25.8.1",)"
            R"("bunTargetVersion":"1.3.9","gitTargetVersion":"v2.47.3"})");
}

TEST_F(ToolChecks, GitVersionLosesOnlyAWholeGitVersionPrefix) {
  // Blanks at the ends go first, then the prefix with its trailing space. So "git version " is cut
  // to "git version", no longer matches the prefix and stays whole. The match is case-sensitive,
  // and text after the number, such as "(Apple Git-154)", is kept.
  struct Case {
    const char* printed;
    const char* version;
  } cases[] = {
      {"git version 2.47.3", "2.47.3"},
      {"  git version 2.39.5 (Apple Git-154)  ", "2.39.5 (Apple Git-154)"},
      {"git version", "git version"},
      {"git version ", "git version"},
      {"Git version 2.1", "Git version 2.1"},
  };
  for (const Case& c : cases) {
    // Replaces the fake git in each round. The single quotes keep the outer blanks of the printed
    // text, so a case must not contain a single quote itself.
    sandbox().write_program("git", fmt::format("printf '%s\\n' '{}'", c.printed));
    EXPECT_EQ(snapshot()["gitVersion"], c.version) << c.printed;
  }
}

// npm alone is not enough: its line reports node's version. Without HOME the
// workspace is missing and every other field is still filled in.
TEST_F(ToolChecks, SnapshotOfNpmWithoutNodeAndWithoutHome) {
  only_sandbox_on_path();
  sandbox().write_program("npm", "echo 11.0.0");
  sandbox().write_program("bun", "echo 1.3.9");
  // The workspace does exist, so the false expected below can come only from the missing HOME.
  fs::create_directories(sandbox().home() / ".tidewell" / "workspace");
  ::unsetenv("HOME");
  // The snapshot is taken while HOME is unset; HOME is put back before anything is compared.
  json found = snapshot();
  ::setenv("HOME", sandbox().home().c_str(), 1);
  EXPECT_EQ(found, json::parse(R"({"npm":false,"bun":true,"git":false,"tidewell":false,
      "workspace":false,"npmVersion":null,"bunVersion":"1.3.9","gitVersion":null,
      "tidewellVersion":null,"npmTargetVersion":"v25.8.1","bunTargetVersion":"1.3.9",
      "gitTargetVersion":"v2.47.3"})"));
}

TEST_F(ToolChecks, BlankVersionIsNullAloneButEmptyInTheSnapshot) {
  test::use_standin_tidewell(sandbox());
  EXPECT_EQ(call("get_tidewell_version").text, R"("2026.4.1")");
  ::setenv("TIDEWELL_FAKE_VERSION", "   ", 1);
  // Three blanks trim to nothing. The single command turns that into null, while the snapshot
  // still reports the tool as present, with an empty version.
  EXPECT_EQ(call("get_tidewell_version").text, "null");
  json found = snapshot();
  EXPECT_EQ(found["tidewell"], true);
  EXPECT_EQ(found["tidewellVersion"], "");
  // Now the tool is really missing: its script is deleted and PATH is narrowed so that no other
  // copy can answer.
  fs::remove(sandbox().bin() / "tidewell");
  only_sandbox_on_path();
  EXPECT_EQ(call("get_tidewell_version").text, "null");
}

TEST_F(ToolChecks, RuntimesUnresolvedAnswersExitOneAndLogsIt) {
  // Holds only while nothing in this process has set the runtimes folder.
  ASSERT_FALSE(runtimes_dir());
  EXPECT_EQ(call("check_runtimes").text,
            R"({"command":"check_runtimes","output":"runtimes dir not resolved","exit_code":1})");
  std::vector<json> lines = test::log_lines_containing("check_runtimes: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["l"], "INFO");
  EXPECT_EQ(lines[0]["s"], "runtimes");
  EXPECT_EQ(lines[0]["m"], "check_runtimes: runtimes dir not resolved");
}

TEST_F(ToolChecks, RuntimesResolvedAnswersTheFolder) {
  // Setting the slot here would break the unresolved case above if both shared a process. The
  // callback returns its failures as text, and an empty list means success.
  test::expect_in_fresh_process([this] {
    std::vector<std::string> problems;
    runtimes_dir_slot().set("/opt/mossling/runtimes");
    test::CallOutcome out = call("check_runtimes");
    if (out.value != json({{"command", "check_runtimes"},
                           {"output", "runtimes available at /opt/mossling/runtimes"},
                           {"exit_code", 0}}))
      problems.push_back(out.text);
    // Compares the whole log, so an additional line would count as a difference.
    if (test::log_messages() !=
        std::vector<std::string>{"check_runtimes: runtimes available at /opt/mossling/runtimes"})
      problems.push_back("log lines differ");
    return problems;
  });
}

}  // namespace
}  // namespace mossling
