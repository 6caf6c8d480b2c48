// The router: aliases, version and help switches, the implicit show, resolution
// errors and the exit status, run in-process against the standard fixture.

#include "cli/command_router.hpp"

#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

// Runs whole command lines through the router against a store of five known reminders and checks
// output, error text and exit status. The fixture writes the store anew before each test, and
// run() passes the argument vector on unchanged, program name included, because the router judges
// that name too. One table covers invocations that must leave the store alone, another the choice
// of help text; single tests cover aliases, the version text and failures part-way. The text
// expected here holds the January 3 item beside the one due January 4, so today takes in what is
// overdue.
const std::string kTodayStandard =
    "[1] [ ] Pay rent/bills [Work] \u2014 Jan 3, 2026 at 8:00 AM priority=medium\n"
    "[2] [ ] Today task [Personal] \u2014 Jan 4, 2026 at 3:00 PM\n";
const std::string kCompletedStandard = "[1] [x] Done thing [Work] \u2014 Jan 2, 2026 at 10:00 AM\n";

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  RunResult run(std::vector<std::string> argv, const RunOptions& options = {}) {
    return runTallyknot(files_.root(), std::move(argv), options);
  }

  StoreFiles files_{testFolder() / "store"};
};

struct RouterCase {
  const char* name;
  std::vector<std::string> argv;
  std::string out;
  std::string err;
  int status;
};

// Joining both bases gives the table test the store and run() from RouterTest together with
// GetParam() for its row.
class RouterTableTest : public RouterTest, public ::testing::WithParamInterface<RouterCase> {};

TEST_P(RouterTableTest, GivesTheOutputErrorAndStatus) {
  const RouterCase& c = GetParam();
  // The snapshot is compared after the run, so a row may hold only reads, refused input and failed
  // parses; a command that succeeds in changing the store needs a test of its own.
  const auto before = files_.snapshot();
  const RunResult result = run(c.argv);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(files_.snapshot(), before) << "nothing of these may change the store";
}

// Position decides what a word means: "done" right after the program name is the complete command
// and lacks its ids, while after --plain it is a filter for the implicit show. For the same reason
// "rm" after --json is an unknown filter. A version switch counts as a whole argument anywhere,
// even as the value of --title or after "--", but not inside the cluster -qV. A lone unknown
// letter is reported with two dashes, a letter refused within a cluster with one; -rd stops at -r,
// which takes a value in list.
INSTANTIATE_TEST_SUITE_P(
    Invocations, RouterTableTest,
    ::testing::Values(
        RouterCase{"NoArgumentsShowsToday", {"tallyknot"}, kTodayStandard, "", 0},
        RouterCase{
            "ProgramPathIsCutToItsName", {"/usr/local/bin/tallyknot"}, kTodayStandard, "", 0},
        RouterCase{"TrailingSlashIgnored", {"./tallyknot/"}, kTodayStandard, "", 0},
        RouterCase{"FilterWordAlone", {"tallyknot", "today"}, kTodayStandard, "", 0},
        RouterCase{"FilterWordAnyCase", {"tallyknot", "TODAY"}, kTodayStandard, "", 0},
        RouterCase{"DateAlone",
                   {"tallyknot", "2026-01-05"},
                   "[1] [ ] Call mom [Personal] \u2014 Jan 5, 2026 at 9:00 AM priority=high\n",
                   "",
                   0},
        RouterCase{"CompletedIsAFilter", {"tallyknot", "completed"}, kCompletedStandard, "", 0},
        RouterCase{"DoneIsTheCompleteAlias",
                   {"tallyknot", "done"},
                   "",
                   "Missing required argument: ids\n",
                   1},
        RouterCase{"DoneAfterAnOptionIsTheFilter",
                   {"tallyknot", "--plain", "done"},
                   ids::doneThing + "\tWork\t1\tnone\t2026-01-02T10:00:00.000Z\tDone thing\n",
                   "",
                   0},
        RouterCase{"UnknownWordHasNoHelp",
                   {"tallyknot", "foo"},
                   "",
                   "Unknown subcommand 'foo' for command 'tallyknot'\n",
                   1},
        RouterCase{"AliasOnlyInCommandPosition",
                   {"tallyknot", "--json", "rm"},
                   "",
                   "Unknown filter: \"rm\"\n",
                   1},
        RouterCase{"VersionWinsOverAnOptionValue",
                   {"tallyknot", "add", "--title", "-V"},
                   "0.1.1\n",
                   "",
                   0},
        RouterCase{"VersionAfterTheTerminator",
                   {"tallyknot", "show", "--", "--version"},
                   "0.1.1\n",
                   "",
                   0},
        RouterCase{
            "ClusterWithVIsNoVersionSwitch", {"tallyknot", "-qV"}, "", "Unknown option -V\n", 1},
        RouterCase{"UnknownSingleLetterOption",
                   {"tallyknot", "show", "-x"},
                   "",
                   "Unknown option --x\n",
                   1},
        RouterCase{"ClusterLetterThatIsAnOption",
                   {"tallyknot", "list", "-rd"},
                   "",
                   "Unknown option -r\n",
                   1},
        RouterCase{"NoNameEqualsValue",
                   {"tallyknot", "add", "--title=Milk"},
                   "",
                   "Unknown option --title=Milk\n",
                   1},
        RouterCase{"OptionWithoutValue",
                   {"tallyknot", "add", "Milk", "--due", "--list", "Work"},
                   "",
                   "Missing value for option due\n",
                   1},
        RouterCase{"RenamedProgram",
                   {"/usr/bin/reminders", "show"},
                   "",
                   "Unknown command 'reminders'\n",
                   1},
        RouterCase{"RenamedProgramStillAnswersVersion", {"reminders", "-V"}, "0.1.1\n", "", 0},
        RouterCase{
            "GlassmothNameWithNothingAfterIt", {"glassmoth"}, "", "No command specified\n", 1},
        RouterCase{"EmptyVector", {}, "", "No command specified\n", 1}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(RouterTest, JsonAloneShowsTodayInStoreOrder) {
  const RunResult result = run({"tallyknot", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto first = result.out.find(ids::payRent);
  const auto second = result.out.find(ids::todayTask);
  // Both must be found before they are compared: npos is the largest value, so a missing second id
  // would otherwise satisfy the less-than check.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(result.out.front(), '[');
}

TEST_F(RouterTest, ListAliasesReachTheListCommand) {
  for (const char* alias : {"list", "lists", "ls"}) {
    const RunResult result = run({"tallyknot", alias, "--plain"});
    EXPECT_EQ(result.out, "Personal\t2\t0\nWork\t2\t1\n") << alias;
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(RouterTest, RmAliasReachesDelete) {
  // The run has no terminal by default, so delete asks nothing and --plain leaves just the number
  // deleted.
  const RunResult result = run({"tallyknot", "rm", "5", "--plain"});
  EXPECT_EQ(result.out, "1\n");
  EXPECT_EQ(result.status, 0);
}

// Only the first line is kept, since it already names the help page chosen; the full texts are
// compared in the help printer tests.
struct HelpCase {
  const char* name;
  std::vector<std::string> argv;
  std::string firstLine;
};

class HelpPathTest : public RouterTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpPathTest, PicksTheHelpText) {
  const RunResult result = run(GetParam().argv);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), GetParam().firstLine);
}

// The path to a help page is read from the leading words. Another help switch does not end it, so
// "--help add" still finds add, but -l does, which leaves the root page. "today" names no command,
// and the implicit show is not applied, so it gives the root page too. Help is answered before
// options are parsed and before the program name is judged: --bogus and the name "reminders" would
// each fail without the switch.
INSTANTIATE_TEST_SUITE_P(
    Paths, HelpPathTest,
    ::testing::Values(
        HelpCase{"RootLong", {"tallyknot", "--help"}, "tallyknot 0.1.1"},
        HelpCase{"RootShort", {"tallyknot", "-h"}, "tallyknot 0.1.1"},
        HelpCase{"AliasGivesItsCommand", {"tallyknot", "ls", "--help"}, "tallyknot list"},
        HelpCase{"SwitchBeforeTheCommand", {"tallyknot", "--help", "add"}, "tallyknot add"},
        HelpCase{"PathStopsAtAnOption", {"tallyknot", "-l", "Work", "--help"}, "tallyknot 0.1.1"},
        HelpCase{"NoImplicitShow", {"tallyknot", "today", "--help"}, "tallyknot 0.1.1"},
        HelpCase{
            "HelpWinsOverAParseError", {"tallyknot", "edit", "--bogus", "-h"}, "tallyknot edit"},
        HelpCase{"RenamedProgram", {"reminders", "status", "-h"}, "tallyknot status"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(RouterTest, VersionComesFromTheEnvironmentUntrimmed) {
  RunOptions options;
  options.environment = {{"TALLYKNOT_VERSION", " 2.0-beta "}};
  EXPECT_EQ(run({"tallyknot", "--version"}, options).out, " 2.0-beta \n");
  // The blanks around the version are kept: "tallyknot " is 10 characters, the value another 10,
  // and the line break makes 21.
  EXPECT_EQ(run({"tallyknot", "-h"}, options).out.substr(0, 21), "tallyknot  2.0-beta \n");

  // A variable that is set but empty counts as unset, so the built-in version is printed.
  options.environment = {{"TALLYKNOT_VERSION", ""}};
  EXPECT_EQ(run({"tallyknot", "-V"}, options).out, "0.1.1\n");
}

TEST_F(RouterTest, CommandFailureKeepsWhatWasPrinted) {
  // authorize prints the status, then fails.
  files_.writeSettings("denied");
  const RunResult result = run({"tallyknot", "authorize", "--plain"});
  // Output written before the failure is not taken back: the status stays on standard output while
  // the message goes to the error stream.
  EXPECT_EQ(result.out, "denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Reminders access denied."), std::string::npos);
}

TEST_F(RouterTest, InvalidUtf8InArgumentsIsRepaired) {
  // 0xC3 opens a two-byte sequence that never finishes. It has to become U+FFFD (EF BF BD) on the
  // way in, because the JSON writer refuses text that is not UTF-8 and --json would then fail.
  const RunResult result = run({"tallyknot", "add", "Caf\xC3", "--list", "Work", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"title\" : \"Caf\xEF\xBF\xBD\""), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tallyknot::testing
