// edit: each kind of change, and the order in which mistakes are reported.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

using nlohmann::json;

// Edits reminders in the standard store through the command line, first with changes that succeed
// and then with mistakes. The helpers add the program and command names, and editJson also parses
// the printed reminder so that single fields can be checked. Mistakes are reported one at a time
// in a fixed order, and none may leave a partial change behind.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  RunResult edit(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tallyknot", "edit"});
    return runTallyknot(files_.root(), std::move(arguments));
  }

  json editJson(std::vector<std::string> arguments) {
    arguments.push_back("--json");
    const RunResult result = edit(std::move(arguments));
    // ASSERT cannot be used in a function that returns a value, so a failed run is noted here with
    // its error text before parsing goes on.
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
  }

  StoreFiles files_{testFolder() / "store"};
};

TEST_F(EditTest, ChangesWhatIsAskedAndPrintsTheResult) {
  // The steps of this test build on one another. The confirmation line leaves out the priority,
  // although Call mom has a high one.
  EXPECT_EQ(edit({"4", "--title", "Call mother"}).out,
            "\u2713 Call mother [Personal] \u2014 Jan 5, 2026 at 9:00 AM\n");

  json item = editJson({"a100", "--due", "2026-01-10 07:15", "-p", "low", "-n", "bring cake"});
  EXPECT_EQ(item["id"], ids::callMom);
  EXPECT_EQ(item["dueDate"], "2026-01-10T07:15:00Z");
  EXPECT_EQ(item["priority"], "low");
  EXPECT_EQ(item["notes"], "bring cake");
  // The title from the first step is still there: options not given leave their fields alone.
  EXPECT_EQ(item["title"], "Call mother");

  item = editJson({ids::callMom.substr(0, 8), "--clear-due", "--list", "Work"});
  // A cleared date drops out of the JSON instead of appearing as null.
  EXPECT_FALSE(item.contains("dueDate"));
  EXPECT_EQ(item["listID"], ids::work);

  item = editJson({"1", "--incomplete"});  // Done thing
  EXPECT_EQ(item["id"], ids::doneThing);
  EXPECT_EQ(item["isCompleted"], false);
  EXPECT_FALSE(item.contains("completionDate"));

  item = editJson({ids::buyMilk, "--complete"});
  EXPECT_EQ(item["isCompleted"], true);
  EXPECT_TRUE(item.contains("completionDate"));

  // An empty title is a real change, not a missing option.
  item = editJson({ids::buyMilk, "--title", ""});
  EXPECT_EQ(item["title"], "");
  EXPECT_EQ(edit({"3", "-t", "Quiet", "-q"}).out, "");
}

TEST_F(EditTest, MistakesAreReportedInOrderAndChangeNothing) {
  // The rows fix the order of checks: the identifier, whether there is any change, each value, and
  // then options that exclude each other. So "bad" is reported before the clash with --clear-due,
  // and priority "x" before the clash of --complete with --incomplete. In the last row the valid
  // new title must not be saved when the list is unknown.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, "Missing required argument: id\n"},
      {{"9", "--title", "x"}, "Invalid identifier: \"9\".\n"},
      {{"9"}, "Invalid identifier: \"9\".\n"},
      {{"zzzz", "--due", "bad"}, "Reminder not found: \"zzzz\".\n"},
      {{"1"}, "No changes specified\n"},
      {{"1", "--due", "bad", "--clear-due"}, "Invalid date: \"bad\".\n"},
      {{"1", "--due", "9999-12-31 23:59"}, "Invalid date: \"9999-12-31 23:59\".\n"},
      {{"1", "--due", "tomorrow", "--clear-due"}, "Use either --due or --clear-due, not both\n"},
      {{"1", "--priority", "x", "--complete", "--incomplete"},
       "Invalid priority: \"x\" (use none|low|medium|high)\n"},
      {{"1", "--complete", "--incomplete"}, "Use either --complete or --incomplete, not both\n"},
      {{"1", "--title", "Moved", "--list", "Nope"}, "List not found: \"Nope\".\n"},
  };
  const auto before = files_.snapshot();
  for (const auto& c : cases) {
    const RunResult result = edit(c.arguments);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(files_.snapshot(), before);
}

TEST_F(EditTest, MissingIdentifierFailsBeforeAccess) {
  files_.writeSettings("not-determined", "deny");
  EXPECT_EQ(edit({"--title", "x"}).err, "Missing required argument: id\n");
  // The stored state is unchanged, which shows that access was never requested.
  EXPECT_EQ(files_.storedAuthorization(), "not-determined");
  // With an identifier, access comes before the change options are read.
  const RunResult denied = edit({"1", "--due", "bad"});
  EXPECT_NE(denied.err.find("Reminders access denied."), std::string::npos);
  // This time the request was made and its refusal stored, and the bad date was not reached.
  EXPECT_EQ(files_.storedAuthorization(), "denied");
}

}  // namespace
}  // namespace tallyknot::testing
