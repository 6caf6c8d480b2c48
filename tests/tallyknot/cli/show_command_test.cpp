// show against the standard fixture: filters, the list limit, the output forms and
// their precedence, and validation before the store is touched.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

// Checks what the show command selects and how it prints it, on a store filled anew for each test.
// The two constants hold the complete standard and plain output for the five fixture reminders,
// and several tests compare against them. Both list the reminders by due date with the undated one
// last, whereas JSON keeps the store's order, so jsonIds reduces it to identifiers for an order
// check. The access tests overwrite the stored state before they call show and read it back
// afterwards.
const std::string kAllStandard =
    "[1] [x] Done thing [Work] \u2014 Jan 2, 2026 at 10:00 AM\n"
    "[2] [ ] Pay rent/bills [Work] \u2014 Jan 3, 2026 at 8:00 AM priority=medium\n"
    "[3] [ ] Today task [Personal] \u2014 Jan 4, 2026 at 3:00 PM\n"
    "[4] [ ] Call mom [Personal] \u2014 Jan 5, 2026 at 9:00 AM priority=high\n"
    "[5] [ ] Buy milk [Work] \u2014 no due date priority=low\n";

// The fields are identifier, list, completed flag, priority, due date and title. Buy milk has no
// due date, so its row has two tabs in a row.
const std::string kAllPlain =
    ids::doneThing + "\tWork\t1\tnone\t2026-01-02T10:00:00.000Z\tDone thing\n" + ids::payRent +
    "\tWork\t0\tmedium\t2026-01-03T08:00:00.000Z\tPay rent/bills\n" + ids::todayTask +
    "\tPersonal\t0\tnone\t2026-01-04T15:00:00.000Z\tToday task\n" + ids::callMom +
    "\tPersonal\t0\thigh\t2026-01-05T09:00:00.000Z\tCall mom\n" + ids::buyMilk +
    "\tWork\t0\tlow\t\tBuy milk\n";

// Keeps the order of the array. A reminder without an identifier makes at() throw, which fails the
// calling test.
std::vector<std::string> jsonIds(const std::string& text) {
  std::vector<std::string> result;
  for (const auto& item : nlohmann::json::parse(text)) result.push_back(item.at("id"));
  return result;
}

class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override { writeStandardFixture(files_); }

  RunResult show(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tallyknot", "show"});
    return runTallyknot(files_.root(), std::move(arguments));
  }

  StoreFiles files_{testFolder() / "store"};
};

TEST_F(ShowTest, EachFormOfAllReminders) {
  EXPECT_EQ(show({"all"}).out, kAllStandard);
  EXPECT_EQ(show({"all", "--plain"}).out, kAllPlain);
  EXPECT_EQ(show({"all", "-q"}).out, "5\n");
  // JSON keeps the store's order.
  EXPECT_EQ(jsonIds(show({"all", "--json"}).out),
            (std::vector<std::string>{ids::payRent, ids::buyMilk, ids::doneThing, ids::callMom,
                                      ids::todayTask}));
}

TEST_F(ShowTest, FormPrecedenceAndNoColor) {
  // Serves as the reference for the calls below. JSON wins over plain and plain over quiet,
  // whichever flags come together, and the combined short form and both long spellings give the
  // same text.
  const std::string json = show({"all", "--json"}).out;
  EXPECT_EQ(show({"all", "--json", "--plain", "--quiet"}).out, json);
  EXPECT_EQ(show({"all", "-jq"}).out, json);
  EXPECT_EQ(show({"all", "--jsonOutput"}).out, json);
  EXPECT_EQ(show({"all", "--json-output"}).out, json);
  EXPECT_EQ(show({"all", "--plain", "--quiet"}).out, kAllPlain);
  // The colour flag must not alter the forms meant for scripts.
  for (const char* form : {"--json", "--plain", "--quiet"}) {
    EXPECT_EQ(show({"all", form, "--no-color"}).out, show({"all", form}).out) << form;
  }
  EXPECT_EQ(show({"all", "--no-color"}).out, kAllStandard);
}

TEST_F(ShowTest, FiltersAndListLimit) {
  // The expected identifiers are joined without a separator, in output order. The results take 4
  // January 2026 as today: no filter gives the overdue Pay rent/bills and Today task, and
  // "tomorrow" gives Call mom, due on the 5th. Of two list options the last one counts, but of two
  // filters the first.
  const struct {
    std::vector<std::string> arguments;
    std::string plainIds;
  } cases[] = {
      {{}, ids::payRent + ids::todayTask},
      {{"tomorrow"}, ids::callMom},
      {{"overdue"}, ids::payRent},
      {{"c"}, ids::doneThing},
      {{"2026-01-03"}, ids::payRent},
      {{"all", "--list", "Personal"}, ids::todayTask + ids::callMom},
      {{"all", "-l", "Work", "-l", "Personal"}, ids::todayTask + ids::callMom},
      {{"tomorrow", "overdue"}, ids::callMom},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--plain");
    const RunResult result = show(arguments);
    std::string found;
    std::istringstream lines{result.out};
    // Takes the text before the first tab of each row, which is the identifier.
    for (std::string line; std::getline(lines, line);) found += line.substr(0, line.find('\t'));
    EXPECT_EQ(found, c.plainIds) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

// Uses a date on which nothing is due. Only the standard form says so in words; JSON still prints
// a valid empty array.
TEST_F(ShowTest, EmptySelectionInEachForm) {
  EXPECT_EQ(show({"2030-01-01"}).out, "No reminders found\n");
  EXPECT_EQ(show({"2030-01-01", "--plain"}).out, "");
  EXPECT_EQ(show({"2030-01-01", "--json"}).out, "[]\n");
  EXPECT_EQ(show({"2030-01-01", "--quiet"}).out, "0\n");
}

TEST_F(ShowTest, UnknownListFails) {
  // The fixture's list is called Work, so list names are matched with regard to case.
  const RunResult result = show({"--list", "work"});
  EXPECT_EQ(result.err, "List not found: \"work\".\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(ShowTest, BadFilterFailsBeforeAnyAccessPrompt) {
  // The second argument is the answer the access prompt would get. If the command had asked, the
  // refusal would have been stored, so an unchanged state proves that the filter was checked
  // first.
  files_.writeSettings("not-determined", "deny");
  const RunResult result = show({" Someday "});
  // The filter is quoted as typed, with its surrounding spaces.
  EXPECT_EQ(result.err, "Unknown filter: \" Someday \"\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files_.storedAuthorization(), "not-determined");
}

TEST_F(ShowTest, AccessIsRequestedFirst) {
  files_.writeSettings("not-determined", "grant");
  EXPECT_EQ(show({"all", "-q"}).out, "5\n");
  EXPECT_EQ(files_.storedAuthorization(), "full-access");

  // Set back to undecided because the run above stored the granted access, and the prompt appears
  // only while nothing is decided.
  files_.writeSettings("not-determined", "deny");
  const RunResult refused = show({"all"});
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("Reminders access denied. Run `tallyknot authorize`", 0), 0u);

  // Write-only access is not enough to show reminders, and it has its own message that points to
  // the settings.
  files_.writeSettings("write-only");
  EXPECT_EQ(show({}).err,
            "Reminders access is write-only. Switch to Full Access in System Settings > Privacy & "
            "Security > Reminders.\n");
}

}  // namespace
}  // namespace tallyknot::testing
