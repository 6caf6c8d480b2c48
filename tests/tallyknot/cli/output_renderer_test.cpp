// The three output forms, byte for byte, on records built in the test.

#include "cli/output_renderer.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "cli_test_support.hpp"

namespace tallyknot::testing {
namespace {

using tallybase::ReminderItem;
using tallybase::ReminderPriority;
using tallybase::RemindersAuthorizationStatus;

// Feeds hand-built records to OutputRenderer and compares the exact text it writes, with no store
// or command line involved. Three helpers build the reminders, and the fixture gives the renderer
// a string stream to write to. After each print, take() returns the text and empties the stream,
// so every expectation covers one call; leaving out a take() would carry old text into the next
// comparison. Together the cases fix how each form orders, escapes and abbreviates its records.
ReminderItem callMom() {
  ReminderItem item;
  item.id = "4A83E1C2-0D5B-4F7A-9C1E-2B6D8F0A1234";
  item.title = "Call mom";
  item.priority = ReminderPriority::high;
  item.dueDate = utc(2026, 1, 5, 9, 0, 0) + std::chrono::microseconds{999999};
  item.listID = "L-PERSONAL";
  item.listName = "Personal";
  return item;
}

// A completed reminder with a completion date but no due date, so the text forms must show it as
// undated.
ReminderItem filedTaxes() {
  ReminderItem item;
  item.id = "9F1C0000-0000-4000-8000-000000000000";
  item.title = "File taxes/forms";
  item.notes = "see http://example.org\n\"now\"\t\x01";
  item.isCompleted = true;
  item.completionDate = utc(2026, 1, 2, 11, 30, 15);
  item.listID = "L-WORK";
  item.listName = "Work";
  return item;
}

// Derives the identifier from the title, so "Buy milk" gets "ID-Buy milk" and rows stay distinct
// as long as the titles differ.
ReminderItem undated(const std::string& title, ReminderPriority priority) {
  ReminderItem item;
  item.id = "ID-" + title;
  item.title = title;
  item.priority = priority;
  item.listID = "L-WORK";
  item.listName = "Work";
  return item;
}

class RendererTest : public ::testing::Test {
 protected:
  // Returns what was written since the last call and clears the stream for the next one.
  std::string take() {
    std::string text = out_.str();
    out_.str("");
    return text;
  }

  std::ostringstream out_;
  tallybase::Calendar calendar_{1};
  // Declared after out_ and calendar_ because members are initialised in declaration order and the
  // renderer is built from both.
  OutputRenderer renderer_{out_, calendar_};
};

TEST_F(RendererTest, JsonHasSortedKeysSpacedColonsEscapedSlashesAndNoAbsentKeys) {
  // The dated reminder is passed second and stays second, since JSON keeps the order it is given.
  // Call mom was built with a fraction of 999999 microseconds, which JSON drops without rounding
  // up to the next second. Fields without a value, such as its notes, lose their key and are not
  // written as null.
  renderer_.printJSON(std::vector<ReminderItem>{filedTaxes(), callMom()});
  EXPECT_EQ(take(),
            "[\n"
            "  {\n"
            "    \"completionDate\" : \"2026-01-02T11:30:15Z\",\n"
            "    \"id\" : \"9F1C0000-0000-4000-8000-000000000000\",\n"
            "    \"isCompleted\" : true,\n"
            "    \"listID\" : \"L-WORK\",\n"
            "    \"listName\" : \"Work\",\n"
            "    \"notes\" : \"see http:\\/\\/example.org\\n\\\"now\\\"\\t\\u0001\",\n"
            "    \"priority\" : \"none\",\n"
            "    \"title\" : \"File taxes\\/forms\"\n"
            "  },\n"
            "  {\n"
            "    \"dueDate\" : \"2026-01-05T09:00:00Z\",\n"
            "    \"id\" : \"4A83E1C2-0D5B-4F7A-9C1E-2B6D8F0A1234\",\n"
            "    \"isCompleted\" : false,\n"
            "    \"listID\" : \"L-PERSONAL\",\n"
            "    \"listName\" : \"Personal\",\n"
            "    \"priority\" : \"high\",\n"
            "    \"title\" : \"Call mom\"\n"
            "  }\n"
            "]\n");
}

TEST_F(RendererTest, JsonOfOneReminderListsAndStatusAndDeleteResult) {
  // A single reminder is written as a bare object, not as an array of one.
  renderer_.printJSON(undated("Buy milk", ReminderPriority::low));
  EXPECT_EQ(
      take(),
      "{\n  \"id\" : \"ID-Buy milk\",\n  \"isCompleted\" : false,\n  \"listID\" : \"L-WORK\",\n"
      "  \"listName\" : \"Work\",\n  \"priority\" : \"low\",\n  \"title\" : \"Buy milk\"\n}\n");

  // The initialisers are identifier, title, reminder count and overdue count. Work stays ahead of
  // Alpha, so summaries are not sorted in JSON either.
  renderer_.printJSON(std::vector<ListSummary>{{"L-W", "Work", 3, 1}, {"L-A", "Alpha", 0, 0}});
  EXPECT_EQ(
      take(),
      "[\n  {\n    \"id\" : \"L-W\",\n    \"overdueCount\" : 1,\n    \"reminderCount\" : 3,\n"
      "    \"title\" : \"Work\"\n  },\n  {\n    \"id\" : \"L-A\",\n    \"overdueCount\" : 0,\n"
      "    \"reminderCount\" : 0,\n    \"title\" : \"Alpha\"\n  }\n]\n");

  // Write-only access counts as not authorized, because reminders could not be read with it.
  renderer_.printAuthorizationStatus(RemindersAuthorizationStatus::writeOnly, OutputFormat::json);
  EXPECT_EQ(take(), "{\n  \"authorized\" : false,\n  \"status\" : \"write-only\"\n}\n");

  renderer_.printDeleteResult(2, OutputFormat::json);
  EXPECT_EQ(take(), "{\n  \"deleted\" : 2\n}\n");

  renderer_.printJSON(std::vector<ReminderItem>{});
  EXPECT_EQ(take(), "[]\n");
}

TEST_F(RendererTest, JsonThatCannotBeEncodedIsReportedOnStandardOutput) {
  ReminderItem item = callMom();
  // The byte FF never occurs in valid UTF-8, so the title cannot be encoded as JSON. The renderer
  // must turn that into a message on its stream and let no exception out.
  item.title = "bad \xFF byte";
  renderer_.printJSON(item);
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(take().rfind("Failed to encode JSON: ", 0), 0u);
}

TEST_F(RendererTest, PlainLinesAreSortedWithMillisecondsAndEmptyDueField) {
  ReminderItem tabbed = undated("tab\there", ReminderPriority::medium);
  // Passed in reverse of the expected order. Call mom comes first as the only one with a due date,
  // and the undated ones follow by title. Its 999999 microseconds are cut to .999, where rounding
  // would have given the next full second. An undated row keeps its empty due field, which shows
  // as two tabs in a row, and a tab inside a value is written unchanged.
  renderer_.printRemindersPlain({tabbed, filedTaxes(), callMom()});
  EXPECT_EQ(take(),
            "4A83E1C2-0D5B-4F7A-9C1E-2B6D8F0A1234\tPersonal\t0\thigh\t2026-01-05T09:00:00."
            "999Z\tCall mom\n"
            "9F1C0000-0000-4000-8000-000000000000\tWork\t1\tnone\t\tFile taxes/forms\n"
            "ID-tab\there\tWork\t0\tmedium\t\ttab\there\n");
  renderer_.printRemindersPlain({});
  EXPECT_EQ(take(), "");
}

TEST_F(RendererTest, StandardLinesAreNumberedInDisplayOrder) {
  // Numbers are given after sorting, so they follow the rows as shown and not the input. The
  // undated titles sort by character code as B, File, b; ignoring case would have put the two
  // letters side by side. Priority none is left out of the row.
  renderer_.printRemindersStandard({undated("b", ReminderPriority::none), filedTaxes(), callMom(),
                                    undated("B", ReminderPriority::low)});
  EXPECT_EQ(take(),
            "[1] [ ] Call mom [Personal] \u2014 Jan 5, 2026 at 9:00 AM priority=high\n"
            "[2] [ ] B [Work] \u2014 no due date priority=low\n"
            "[3] [x] File taxes/forms [Work] \u2014 no due date\n"
            "[4] [ ] b [Work] \u2014 no due date\n");
  renderer_.printRemindersStandard({});
  EXPECT_EQ(take(), "No reminders found\n");
}

TEST_F(RendererTest, OneReminderInEachForm) {
  // The check mark confirms the action and does not mean completed, as Call mom is still open and
  // has one too. Plain form uses the same row as for several reminders, and quiet prints nothing
  // for a single one.
  const struct {
    OutputFormat format;
    ReminderItem item;
    std::string expected;
  } cases[] = {
      {OutputFormat::standard, callMom(),
       "\u2713 Call mom [Personal] \u2014 Jan 5, 2026 at 9:00 AM\n"},
      {OutputFormat::standard, filedTaxes(), "\u2713 File taxes/forms [Work] \u2014 no due date\n"},
      {OutputFormat::plain, callMom(),
       "4A83E1C2-0D5B-4F7A-9C1E-2B6D8F0A1234\tPersonal\t0\thigh\t2026-01-05T09:00:00.999Z\tCall "
       "mom\n"},
      {OutputFormat::quiet, callMom(), ""},
  };
  for (const auto& c : cases) {
    renderer_.printReminder(c.item, c.format);
    EXPECT_EQ(take(), c.expected);
  }
}

TEST_F(RendererTest, ListsSortByTitleCaseSensitively) {
  // Capitals sort before small letters, which gives B, a, b. The overdue part appears only for a
  // count above zero, and the noun stays plural even for 1.
  const std::vector<ListSummary> lists{{"1", "b", 0, 0}, {"2", "B", 1, 0}, {"3", "a", 2, 1}};
  renderer_.printListsPlain(lists);
  EXPECT_EQ(take(), "B\t1\t0\na\t2\t1\nb\t0\t0\n");
  renderer_.printListsStandard(lists);
  EXPECT_EQ(take(),
            "B \u2014 1 reminders\na \u2014 2 reminders (1 overdue)\nb \u2014 0 reminders\n");
  renderer_.printListsStandard({});
  EXPECT_EQ(take(), "No reminder lists found\n");
  renderer_.printListsPlain({});
  EXPECT_EQ(take(), "");
}

TEST_F(RendererTest, AuthorizationAndDeleteResultInEachForm) {
  using S = RemindersAuthorizationStatus;
  // The wording depends on the form: a label in standard, the stored spelling in plain. Quiet
  // gives 1 for full access and 0 for write-only, so a script can test for usable access.
  const struct {
    S status;
    OutputFormat format;
    const char* expected;
  } cases[] = {
      {S::notDetermined, OutputFormat::standard, "Reminders access: Not determined\n"},
      {S::writeOnly, OutputFormat::standard, "Reminders access: Write-only\n"},
      {S::fullAccess, OutputFormat::standard, "Reminders access: Full access\n"},
      {S::restricted, OutputFormat::plain, "restricted\n"},
      {S::fullAccess, OutputFormat::quiet, "1\n"},
      {S::writeOnly, OutputFormat::quiet, "0\n"},
  };
  for (const auto& c : cases) {
    renderer_.printAuthorizationStatus(c.status, c.format);
    EXPECT_EQ(take(), c.expected);
  }
  renderer_.printDeleteResult(3, OutputFormat::standard);
  EXPECT_EQ(take(), "Deleted 3 reminder(s)\n");
  renderer_.printDeleteResult(3, OutputFormat::plain);
  EXPECT_EQ(take(), "3\n");
  // Unlike the access state, a deletion has no quiet output at all.
  renderer_.printDeleteResult(3, OutputFormat::quiet);
  EXPECT_EQ(take(), "");
}

}  // namespace
}  // namespace tallyknot::testing
