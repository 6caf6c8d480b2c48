// Reminder records, their JSON form, the access states and the error texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tallybase/authorization.hpp"
#include "tallybase/reminder_coding.hpp"
#include "tallybase/reminder_records.hpp"
#include "tallybase/tallybase_error.hpp"
#include "test_support.hpp"

namespace tallybase {
namespace {

using nlohmann::json;
using testing::utc;

// The rows probe the edges of each band of stored numbers. 1, 3 and 4 read as high, 5 alone as
// medium, 6 and 9 as low. 0, 10 and -1 lie outside the bands and read as none instead of failing,
// so reading needs no error path.
TEST(ReminderPriority, ReadsEveryStoredValue) {
  const struct {
    long long stored;
    ReminderPriority expected;
  } cases[] = {{0, ReminderPriority::none},  {1, ReminderPriority::high},
               {3, ReminderPriority::high},  {4, ReminderPriority::high},
               {5, ReminderPriority::medium}, {6, ReminderPriority::low},
               {9, ReminderPriority::low},   {10, ReminderPriority::none},
               {-1, ReminderPriority::none}};
  for (const auto& c : cases) {
    EXPECT_EQ(reminderPriorityFromEventKitValue(c.stored), c.expected) << c.stored;
  }
}

// Reading maps several numbers to one case, so writing has to pick one number per case. A stored 4
// reads as high, and high is written as 1. Only the trip from case to number and back is lossless,
// which is why the check starts from the case.
TEST(ReminderPriority, WrittenValuesReadBackAsTheirCase) {
  const struct {
    ReminderPriority priority;
    int stored;
  } cases[] = {{ReminderPriority::high, 1}, {ReminderPriority::medium, 5},
               {ReminderPriority::low, 9}, {ReminderPriority::none, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(eventKitValue(c.priority), c.stored);
    EXPECT_EQ(reminderPriorityFromEventKitValue(eventKitValue(c.priority)), c.priority);
  }
}

// Raw texts are matched without case folding, trimming or abbreviation, and the stored number "1"
// is not a raw text either. A mismatch gives an empty optional, not an exception.
TEST(ReminderPriority, AcceptsOnlyTheExactRawTexts) {
  EXPECT_EQ(reminderPriorityFromRawValue("high"), ReminderPriority::high);
  for (const char* text : {"High", " high", "high ", "1", "", "med"}) {
    EXPECT_FALSE(reminderPriorityFromRawValue(text).has_value()) << text;
  }
}

// Sets all three optional fields, so a test can start from a complete record and remove or replace
// just what it examines.
ReminderItem fullItem() {
  ReminderItem item;
  item.id = "4A83E1C2-0D5B-4F7A-9C1E-2B6D8F0A1234";
  item.title = "Call mom";
  item.notes = "see http://example.org";
  item.isCompleted = true;
  // The 999 milliseconds tell cutting from rounding: cut, the time encodes as 08:15:30, while
  // rounding would give 08:15:31.
  item.completionDate = utc(2026, 1, 3, 8, 15, 30) + std::chrono::milliseconds{999};
  item.priority = ReminderPriority::high;
  item.dueDate = utc(2026, 1, 4, 9, 0, 0);
  item.listID = "LIST-1";
  item.listName = "Work";
  return item;
}

TEST(ReminderItemCoding, LeavesOutAbsentOptionalsAndWritesDatesInUtcSeconds) {
  ReminderItem bare = fullItem();
  bare.notes.reset();
  bare.completionDate.reset();
  bare.dueDate.reset();
  const json encoded = bare;
  // The full record has nine keys, and dropping three optionals leaves six. The size check matters
  // because an optional written as null would still count as a key.
  EXPECT_EQ(encoded.size(), 6u);
  for (const char* key : {"id", "title", "isCompleted", "priority", "listID", "listName"}) {
    EXPECT_TRUE(encoded.contains(key)) << key;
  }

  const json full = fullItem();
  EXPECT_EQ(full.at("completionDate"), "2026-01-03T08:15:30Z");  // fraction cut
  EXPECT_EQ(full.at("dueDate"), "2026-01-04T09:00:00Z");
  EXPECT_EQ(full.at("priority"), "high");
}

TEST(ReminderItemCoding, DecodesWhatItEncodesAndAcceptsNullOptionals) {
  ReminderItem whole = fullItem();
  // Encoding keeps whole seconds only, so the date must have no fraction here, or the decoded
  // record would differ from the original.
  whole.completionDate = utc(2026, 1, 3, 8, 15, 30);
  EXPECT_EQ(json(whole).get<ReminderItem>(), whole);

  // An explicit null decodes like a missing key, and an empty title is accepted as a value.
  const json withNulls = json::parse(R"({"id":"X","title":"","notes":null,"isCompleted":false,
      "completionDate":null,"priority":"none","dueDate":null,"listID":"L","listName":"N"})");
  const auto decoded = withNulls.get<ReminderItem>();
  EXPECT_FALSE(decoded.notes.has_value());
  EXPECT_FALSE(decoded.dueDate.has_value());
}

TEST(ReminderItemCoding, RefusesMissingRequiredKeysAndUnknownPriorities) {
  const json valid = fullItem();
  for (const char* key : {"id", "title", "isCompleted", "priority", "listID", "listName"}) {
    // A fresh copy per round keeps to one fault at a time, so each throw is due to the key named
    // in the failure message.
    json broken = valid;
    broken.erase(key);
    EXPECT_THROW(broken.get<ReminderItem>(), json::exception) << key;
  }
  for (const char* priority : {"urgent", "High", ""}) {
    json broken = valid;
    broken["priority"] = priority;
    EXPECT_THROW(broken.get<ReminderItem>(), json::exception) << priority;
  }
  // Being optional does not excuse a malformed value: a due date that is present but unreadable
  // throws, and is not treated as absent.
  json badDate = valid;
  badDate["dueDate"] = "tomorrow";
  EXPECT_THROW(badDate.get<ReminderItem>(), json::exception);
  json noNotes = valid;
  noNotes.erase("notes");
  EXPECT_FALSE(noNotes.get<ReminderItem>().notes.has_value());
}

// A list has no optional part, so leaving out the title is an error, just as it is for a
// reminder's required keys.
TEST(ReminderListCoding, NeedsBothKeys) {
  const ReminderList list{"L1", "Work"};
  EXPECT_EQ(json(list), json::parse(R"({"id":"L1","title":"Work"})"));
  EXPECT_EQ(json(list).get<ReminderList>(), list);
  EXPECT_THROW(json::parse(R"({"id":"L1"})").get<ReminderList>(), json::exception);
}

// Each row is checked in both directions, so the raw text, the JSON form and the platform state
// must all agree on one status.
TEST(RemindersAuthorizationStatus, TextsAndMapping) {
  using S = RemindersAuthorizationStatus;
  using P = platform::AuthorizationState;
  const struct {
    S status;
    const char* raw;
    const char* display;
    P platformState;
  } cases[] = {{S::notDetermined, "not-determined", "Not determined", P::notDetermined},
               {S::restricted, "restricted", "Restricted", P::restricted},
               {S::denied, "denied", "Denied", P::denied},
               {S::writeOnly, "write-only", "Write-only", P::writeOnly},
               {S::fullAccess, "full-access", "Full access", P::fullAccess}};
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.status), c.raw);
    EXPECT_EQ(displayName(c.status), c.display);
    EXPECT_EQ(remindersAuthorizationStatusFromRawValue(c.raw), c.status);
    EXPECT_EQ(remindersAuthorizationStatusFromEventKitStatus(c.platformState), c.status);
    // Write-only access does not count as authorized; full access is the only status that does.
    EXPECT_EQ(isAuthorized(c.status), c.status == S::fullAccess);
    EXPECT_EQ(json(c.status), c.raw);
  }
  // The unknown state stays out of the table because it shares denied with another row. Mapping it
  // there means an unrecognized state never grants access.
  EXPECT_EQ(remindersAuthorizationStatusFromEventKitStatus(P::unknown), S::denied);
  EXPECT_FALSE(remindersAuthorizationStatusFromRawValue("Denied").has_value());
}

// Pins the complete user-visible texts. operationFailed passes its text through as given, whereas
// the cases built around a name or identifier add quotes and a final period.
TEST(TallybaseError, Messages) {
  const struct {
    TallybaseError error;
    const char* message;
  } cases[] = {
      {TallybaseError::listNotFound("Work"), "List not found: \"Work\"."},
      {TallybaseError::reminderNotFound("4a83"), "Reminder not found: \"4a83\"."},
      {TallybaseError::ambiguousIdentifier("4a83", {"X1", "X2"}),
       "Identifier \"4a83\" matches multiple reminders: X1, X2."},
      {TallybaseError::invalidIdentifier("0"), "Invalid identifier: \"0\"."},
      {TallybaseError::invalidDate("someday"), "Invalid date: \"someday\"."},
      {TallybaseError::operationFailed("Cannot modify system list"), "Cannot modify system list"},
      {TallybaseError::accessDenied(),
       "Reminders access denied. Run `tallyknot authorize` to trigger the prompt, then allow "
       "Terminal (or tallyknot) in System Settings > Privacy & Security > Reminders. If running "
       "over SSH, grant access on the Mac that runs the command."},
      {TallybaseError::writeOnlyAccess(),
       "Reminders access is write-only. Switch to Full Access in System Settings > Privacy & "
       "Security > Reminders."},
  };
  // what() returns a C string, so EXPECT_STREQ is needed; EXPECT_EQ would compare the pointers.
  for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.message);
}

// Equality needs the same case, the same text and the same list of matches. The last check varies
// only the matches, which a comparison of case and input alone would miss.
TEST(TallybaseError, EqualByCaseAndPayload) {
  EXPECT_EQ(TallybaseError::listNotFound("a"), TallybaseError::listNotFound("a"));
  EXPECT_FALSE(TallybaseError::listNotFound("a") == TallybaseError::reminderNotFound("a"));
  EXPECT_FALSE(TallybaseError::listNotFound("a") == TallybaseError::listNotFound("b"));
  EXPECT_FALSE(TallybaseError::ambiguousIdentifier("x", {"1"}) ==
               TallybaseError::ambiguousIdentifier("x", {"1", "2"}));
}

}  // namespace
}  // namespace tallybase
