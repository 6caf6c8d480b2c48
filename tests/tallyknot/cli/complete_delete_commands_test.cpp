// complete and delete: resolution of every identifier first, dry runs, the
// confirmation, and what stays when something fails.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_test_support.hpp"
#include "tallybase/fake_event_store.hpp"

namespace tallyknot::testing {
namespace {

using nlohmann::json;
using tallybase::platform::FakeEventStore;

// Exercises complete and delete on a store of five reminders, numbered 1 to 5 as show all lists
// them. Identifiers are all resolved before anything is changed, so one bad identifier leaves the
// store as it was. After that the two commands differ: complete answers each identifier given,
// repeats included, while delete merges repeats and may ask first. A failure while saving is
// another matter, and the last test injects one through an in-memory store to show what remains.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  // Puts the program name in front, so tests give just the command and its arguments.
  RunResult run(std::vector<std::string> argv, const RunOptions& options = {}) {
    argv.insert(argv.begin(), "tallyknot");
    return runTallyknot(files_.root(), std::move(argv), options);
  }

  // With -q show prints just the count, line break included, which is why callers compare with
  // text such as "3\n".
  std::string completedCount() { return run({"show", "completed", "-q"}).out; }
  std::string reminderCount() { return run({"show", "all", "-q"}).out; }

  StoreFiles files_{testFolder() / "store"};
};

TEST_F(SelectionTest, DryRunPrintsTheSelectionAndChangesNothing) {
  const auto before = files_.snapshot();
  for (const char* command : {"complete", "delete"}) {
    // The printed list is ordered by due date and renumbered, whatever order was typed: "3 1"
    // shows the January 2 item first. The JSON below keeps the typed order, so there number 3
    // comes first.
    EXPECT_EQ(run({command, "3", "1", "--dry-run"}).out,
              "[1] [x] Done thing [Work] \u2014 Jan 2, 2026 at 10:00 AM\n"
              "[2] [ ] Today task [Personal] \u2014 Jan 4, 2026 at 3:00 PM\n");
    const json selection = json::parse(run({command, "3", "1", "-n", "--json"}).out);
    ASSERT_EQ(selection.size(), 2u);
    EXPECT_EQ(selection[0]["id"], ids::todayTask);
    EXPECT_EQ(selection[1]["id"], ids::doneThing);
    // A repeated identifier is counted twice in the preview, for delete as well, although a real
    // delete counts it once.
    EXPECT_EQ(run({command, "3", "3", "-n", "-q"}).out, "2\n");
  }
  RunOptions terminal;
  // A terminal is needed for this check to mean anything, since without one delete would not ask
  // anyway.
  terminal.terminal = true;
  const RunResult preview = run({"delete", "1", "--dry-run"}, terminal);
  EXPECT_EQ(preview.out.find("[y/N]"), std::string::npos) << "a dry run never asks";
  EXPECT_EQ(preview.status, 0);
  EXPECT_EQ(files_.snapshot(), before);
}

TEST_F(SelectionTest, CompletePrintsTheCompletedReminders) {
  EXPECT_EQ(run({"done", "4", ids::payRent.substr(0, 4)}).out,
            "[1] [x] Pay rent/bills [Work] \u2014 Jan 3, 2026 at 8:00 AM priority=medium\n"
            "[2] [x] Call mom [Personal] \u2014 Jan 5, 2026 at 9:00 AM priority=high\n");
  EXPECT_EQ(completedCount(), "3\n");
  // Number 5 still means Buy milk here, so completing the others has not moved the numbering.
  const json again = json::parse(run({"complete", "5", "5", "--json"}).out);
  ASSERT_EQ(again.size(), 2u) << "each identifier given is answered";
  EXPECT_EQ(again[0]["id"], ids::buyMilk);
  // Number 1 was complete from the start; completing it again is no error and still counts.
  EXPECT_EQ(run({"complete", "1", "-q"}).out, "1\n");
}

TEST_F(SelectionTest, OneBadIdentifierChangesNothing) {
  const auto before = files_.snapshot();
  // Several rows put a valid identifier first, so a command that acted while still resolving would
  // alter the store. 99 is beyond the five reminders and "abc" is refused as malformed, while the
  // four characters of "FFFF" are looked up and not found.
  const struct {
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {{"complete", "2", "99"}, "Invalid identifier: \"99\".\n"},
      {{"delete", "2", "abc", "--force"}, "Invalid identifier: \"abc\".\n"},
      {{"delete", "1", "FFFF"}, "Reminder not found: \"FFFF\".\n"},
      {{"complete"}, "Missing required argument: ids\n"},
      {{"rm", "--force"}, "Missing required argument: ids\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.argv);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(files_.snapshot(), before);
}

TEST_F(SelectionTest, DeleteWithoutATerminalDoesNotAsk) {
  // Each deletion renumbers the rest, so the order of these calls matters: five reminders become
  // four, then two, one and none.
  EXPECT_EQ(run({"delete", "5"}).out, "Deleted 1 reminder(s)\n");
  EXPECT_EQ(run({"rm", "1", "2", "--plain"}).out, "2\n");
  EXPECT_EQ(run({"delete", "1", "--json"}).out, "{\n  \"deleted\" : 1\n}\n");
  EXPECT_EQ(run({"delete", "1", "-q"}).out, "");
  EXPECT_EQ(reminderCount(), "0\n");
}

TEST_F(SelectionTest, DeleteNamesEachReminderOnce) {
  RunOptions terminal;
  terminal.terminal = true;
  terminal.input = "y\n";
  // Number 2 and the full id are the same reminder, so three identifiers make one; the merging
  // comes before the question, which already says 1.
  EXPECT_EQ(run({"delete", "2", "2", ids::payRent}, terminal).out,
            "Delete 1 reminder(s)? [y/N] Deleted 1 reminder(s)\n");
  EXPECT_EQ(reminderCount(), "4\n");
}

TEST_F(SelectionTest, DeleteAsksOnATerminal) {
  // Only y or yes deletes; "yep", an empty line and the end of input all decline. The rows with a
  // switch give no input on purpose: had the question been asked, the reminders would have stayed.
  const struct {
    const char* input;
    std::vector<std::string> extra;
    bool deleted;
  } cases[] = {
      {"y\n", {}, true}, {"YES\n", {}, true},     {"yep\n", {}, false}, {"\n", {}, false},
      {"", {}, false},   {"", {"--force"}, true}, {"", {"-f"}, true},   {"", {"--no-input"}, true},
  };
  for (const auto& c : cases) {
    // Rebuilt for each row, because an earlier row may have deleted the very numbers this one
    // uses.
    StoreFiles files{testFolder() / "store"};
    writeStandardFixture(files);
    std::vector<std::string> argv{"tallyknot", "delete", "1", "2", "3"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    RunOptions options;
    options.terminal = true;
    options.input = c.input;
    const RunResult result = runTallyknot(files.root(), argv, options);
    const bool asked = c.extra.empty();
    const std::string prompt = asked ? "Delete 3 reminder(s)? [y/N] " : "";
    EXPECT_EQ(result.out, prompt + (c.deleted ? "Deleted 3 reminder(s)\n" : "")) << c.input;
    // Declining is a normal outcome, so the status is 0 either way.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(runTallyknot(files.root(), {"tallyknot", "all", "-q"}).out,
              c.deleted ? "2\n" : "5\n");
  }
}

TEST(CompleteFailure, EarlierRemindersStayCompleted) {
  // The test keeps its own pointer to the store so that it can look at the reminders after the
  // run.
  auto store = std::make_shared<FakeEventStore>();
  store->lists.push_back({"LIST-1", "Inbox", "local", true});
  for (const char* id : {"AAAA-1", "BBBB-2"}) {
    tallybase::platform::Reminder reminder;
    reminder.calendarItemIdentifier = id;
    reminder.title = id;
    reminder.calendar = store->lists.front();
    store->items.push_back(reminder);
  }
  // The first save goes through and the second fails. Reminders are saved one by one with no
  // rollback, so the first stays completed, yet nothing is printed for it.
  store->failOn(FakeEventStore::Operation::saveReminder, 2, "Could not save reminder: disk full");
  const RunResult result = runTallyknotOn(store, {"tallyknot", "complete", "1", "2"});
  EXPECT_EQ(result.err, "Could not save reminder: disk full\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(store->items[0].isCompleted);
  EXPECT_FALSE(store->items[1].isCompleted);
}

}  // namespace
}  // namespace tallyknot::testing
