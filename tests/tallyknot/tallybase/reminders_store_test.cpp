// The store's semantics over an in-memory platform: access, lookups, batches and
// how failures leave the data.

#include <gtest/gtest.h>

#include "tallybase/fake_event_store.hpp"
#include "tallybase/reminders_store.hpp"
#include "tallybase/tallybase_error.hpp"
#include "test_support.hpp"

namespace tallybase {
namespace {

using platform::AuthorizationState;
using platform::FakeEventStore;
using Operation = FakeEventStore::Operation;
using Answer = FakeEventStore::PromptAnswer;
using Status = RemindersAuthorizationStatus;
using testing::local;
using testing::ScopedTimeZone;

// The title is optional because the platform may hold a reminder without one; R3 in the fixture
// relies on that.
platform::Reminder reminder(std::string id, const platform::ReminderCalendar& list,
                            std::optional<std::string> title) {
  platform::Reminder r;
  r.calendarItemIdentifier = std::move(id);
  r.title = std::move(title);
  r.calendar = list;
  return r;
}

// Each test gets a fresh fake that is shared by the test body, store_ and the event store factory.
// A test can therefore set state or failures through fake_, act through store_, and inspect the
// result in fake_ again.
class RemindersStoreTest : public ::testing::Test {
 protected:
  // The data is chosen for its edge cases: L1 and L3 share the title Work, L4 refuses changes, the
  // default list L2 is not the first, and R3 has no title. The body runs after store_ is built,
  // which works because store_ holds the same fake and not a snapshot of it.
  RemindersStoreTest() {
    fake_->lists = {{"L1", "Work", "local", true}, {"L2", "Home", "local", true},
                    {"L3", "Work", "local", true}, {"L4", "Siri", "local", false}};
    fake_->defaultListID = "L2";
    fake_->items = {reminder("R1", fake_->lists[0], "one"), reminder("R2", fake_->lists[1], "two"),
                    reminder("R3", fake_->lists[2], std::nullopt)};
    // authorizationStatus() is called without a store instance, so it cannot use store_'s pointer;
    // the factory supplies the same fake. The lambda captures its own shared_ptr, which keeps the
    // fake alive while the factory is installed.
    platform::setEventStoreFactory([fake = fake_] { return fake; });
  }
  // The factory outlives the fixture, so it is cleared here; otherwise code run after this test
  // could still be handed its fake.
  ~RemindersStoreTest() override { platform::setEventStoreFactory(nullptr); }

  // Turns an exception into its text so that tests can compare it. It does not fail the test by
  // itself: a missing exception shows up as "(no error)", which the caller's comparison must
  // catch.
  std::string expectError(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no error)";
  }

  ScopedTimeZone zone_{"Europe/Berlin"};
  // Must be declared before store_, since members are initialized in declaration order and store_
  // takes this pointer.
  std::shared_ptr<FakeEventStore> fake_ = std::make_shared<FakeEventStore>();
  RemindersStore store_{Calendar{}, fake_};
};

// The prompt appears only while the state is undecided. In the other rows the answer is
// deliberately at odds with or irrelevant to the result, such as denied with a grant waiting, to
// show that it is never consulted.
TEST_F(RemindersStoreTest, AccessByStateAndPromptAnswer) {
  const struct {
    AuthorizationState state;
    Answer answer;
    Status authorization;  // what requestAuthorization yields
    const char* access;    // what requestAccess reports ("" = success)
    int prompts;
  } cases[] = {
      {AuthorizationState::notDetermined, Answer::grant, Status::fullAccess, "", 1},
      {AuthorizationState::notDetermined, Answer::deny, Status::denied, "Reminders access denied.", 1},
      {AuthorizationState::restricted, Answer::grant, Status::restricted, "Reminders access denied.", 0},
      {AuthorizationState::denied, Answer::grant, Status::denied, "Reminders access denied.", 0},
      {AuthorizationState::writeOnly, Answer::grant, Status::writeOnly,
       "Reminders access is write-only.", 0},
      {AuthorizationState::fullAccess, Answer::deny, Status::fullAccess, "", 0},
      {AuthorizationState::unknown, Answer::grant, Status::denied, "Reminders access denied.", 0},
  };
  for (const auto& c : cases) {
    fake_->state = c.state;
    fake_->promptAnswer = c.answer;
    fake_->promptCount = 0;
    // Has to come before requestAuthorization, because an answered prompt changes the state being
    // read.
    EXPECT_EQ(RemindersStore::authorizationStatus(),
              remindersAuthorizationStatusFromEventKitStatus(c.state));
    EXPECT_EQ(store_.requestAuthorization(), c.authorization);
    EXPECT_EQ(fake_->promptCount, c.prompts);

    // Without this reset, the undecided rows would already be decided and requestAccess would not
    // prompt a second time.
    fake_->state = c.state;  // undo the decision the prompt remembered
    const std::string outcome = expectError([&] { store_.requestAccess(); });
    if (*c.access == '\0') {
      EXPECT_EQ(outcome, "(no error)");
    } else {
      // Only the start is compared, since the full messages go on with advice on changing the
      // setting.
      EXPECT_TRUE(outcome.starts_with(c.access)) << outcome;
    }
    // The counter runs across both requests, so an undecided row ends at 2 and the others stay at
    // 0.
    EXPECT_EQ(fake_->promptCount, 2 * c.prompts);
  }
}

// A prompt that fails is not the same as a refusal: the platform's exception comes through with
// its type and text, and is not turned into an access denied error.
TEST_F(RemindersStoreTest, PromptErrorPassesThroughUnchanged) {
  fake_->state = AuthorizationState::notDetermined;
  fake_->promptAnswer = Answer::error;
  EXPECT_THROW(store_.requestAuthorization(), PlatformError);
  EXPECT_EQ(expectError([&] { store_.requestAccess(); }), "Reminders access request failed.");
}

// A title selects the reminders of every list that bears it, here R1 from L1 and R3 from L3. Case
// and trailing spaces count, and an unknown title is an error, not an empty result.
TEST_F(RemindersStoreTest, ListsByExactTitle) {
  const auto work = store_.reminders("Work");
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0].id, "R1");
  EXPECT_EQ(work[1].id, "R3");
  EXPECT_EQ(work[1].title, "");  // a reminder without a title
  EXPECT_EQ(store_.reminders().size(), 3u);
  EXPECT_EQ(expectError([&] { store_.reminders("work"); }), "List not found: \"work\".");
  EXPECT_EQ(expectError([&] { store_.reminders("Work "); }), "List not found: \"Work \".");
  EXPECT_EQ(store_.defaultListName(), "Home");
}

// The stored title has é as one code point, while the lookup uses e followed by a combining
// accent. The bytes differ, so a plain byte comparison would not find L5.
TEST_F(RemindersStoreTest, ComposedAndDecomposedTitlesAreTheSameList) {
  fake_->lists.push_back({"L5", "Caf\xC3\xA9", "local", true});
  EXPECT_NO_THROW(store_.createReminder(ReminderDraft{"x"}, "Cafe\xCC\x81"));
  EXPECT_EQ(fake_->items.back().calendar.calendarIdentifier, "L5");
}

// Due dates are stored to the minute: 09:30:45 becomes 09:30 with the seconds component left
// empty, and the returned item shows the shortened time too.
TEST_F(RemindersStoreTest, CreateReminderWritesMinutesAndPriorityValue) {
  ReminderDraft draft{"Call mom", "notes", local(2026, 1, 4, 9, 30, 45), ReminderPriority::low};
  const ReminderItem created = store_.createReminder(draft, "Home");
  EXPECT_EQ(created.dueDate, local(2026, 1, 4, 9, 30));
  EXPECT_EQ(created.priority, ReminderPriority::low);
  EXPECT_EQ(created.listID, "L2");
  EXPECT_EQ(created.listName, "Home");
  const platform::Reminder& stored = fake_->items.back();
  EXPECT_EQ(stored.priority, 9);
  EXPECT_EQ(stored.dueDateComponents, (DateComponents{2026, 1, 4, 9, 30, std::nullopt, false}));
  EXPECT_EQ(expectError([&] { store_.createReminder(draft, "Nope"); }),
            "List not found: \"Nope\".");
  // Still 1 from the first creation, so the unknown list was refused before anything was saved.
  EXPECT_EQ(fake_->callCount(Operation::saveReminder), 1);
}

// L0 now precedes L2 and has the same title, so finding the default list again by its title could
// pick L0. With no default list at all, the result is an empty optional and not an exception.
TEST_F(RemindersStoreTest, CreateInDefaultListUsesThatListNotItsTitle) {
  fake_->lists.insert(fake_->lists.begin(), {"L0", "Home", "local", true});
  const auto created = store_.createReminderInDefaultList(ReminderDraft{"x"});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->listID, "L2");
  fake_->defaultListID.reset();
  EXPECT_FALSE(store_.createReminderInDefaultList(ReminderDraft{"y"}).has_value());
}

// The new list must be resolved before any field is applied; otherwise the valid title would be
// changed although the update fails.
TEST_F(RemindersStoreTest, UpdateToUnknownListChangesNothing) {
  ReminderUpdate update;
  update.title = "renamed";
  update.listName = "Nowhere";
  EXPECT_EQ(expectError([&] { store_.updateReminder("R1", update); }),
            "List not found: \"Nowhere\".");
  EXPECT_EQ(fake_->callCount(Operation::saveReminder), 0);
  EXPECT_EQ(fake_->items[0].title, "one");
}

TEST_F(RemindersStoreTest, UpdateAppliesPresentFieldsAndSavesOnce) {
  fake_->items[0].dueDateComponents = DateComponents{2026, 1, 4, 9, 0};
  EXPECT_EQ(store_.updateReminder("R1", ReminderUpdate{}).dueDate, local(2026, 1, 4, 9));
  EXPECT_EQ(fake_->callCount(Operation::saveReminder), 1);  // an empty update still saves

  ReminderUpdate update;
  // Plain std::nullopt would empty the outer optional instead, which means leaving the due date
  // alone.
  update.dueDate = std::optional<Instant>{};  // present but empty: clear
  update.priority = ReminderPriority::high;
  update.listName = "Home";
  update.isCompleted = true;
  const ReminderItem updated = store_.updateReminder("R1", update);
  EXPECT_FALSE(updated.dueDate.has_value());
  EXPECT_EQ(updated.priority, ReminderPriority::high);
  EXPECT_EQ(updated.listID, "L2");
  EXPECT_TRUE(updated.isCompleted);
  EXPECT_TRUE(updated.completionDate.has_value());
  EXPECT_EQ(updated.title, "one");

  // Starts from an empty update so that only the completion changes. Reopening a reminder also
  // removes its completion date.
  update = ReminderUpdate{};
  update.isCompleted = false;
  EXPECT_FALSE(store_.updateReminder("R1", update).completionDate.has_value());
}

// Reminders are completed and saved one by one, with no check of all ids beforehand and no
// rollback. R1 stays completed after NOPE fails, and R2 is never reached.
TEST_F(RemindersStoreTest, CompleteStopsAtTheFirstFailureKeepingEarlierOnes) {
  EXPECT_EQ(expectError([&] { store_.completeReminders({"R1", "NOPE", "R2"}); }),
            "Reminder not found: \"NOPE\".");
  EXPECT_TRUE(fake_->items[0].isCompleted);
  EXPECT_FALSE(fake_->items[1].isCompleted);

  // The 2 counts saves from this call on, not R1's earlier one: R2's save succeeds and R3's fails,
  // leaving the stored R3 open.
  fake_->failOn(Operation::saveReminder, 2, "Could not save reminder: disk full");
  EXPECT_EQ(expectError([&] { store_.completeReminders({"R2", "R3"}); }),
            "Could not save reminder: disk full");
  EXPECT_TRUE(fake_->items[1].isCompleted);
  EXPECT_FALSE(fake_->items[2].isCompleted);
  EXPECT_TRUE(store_.completeReminders({}).empty());
}

// Repeated ids are not merged, and a completed reminder is saved again with its old date. That
// makes one save in the first call and two in the second.
TEST_F(RemindersStoreTest, CompletingAgainKeepsTheCompletionDate) {
  const auto first = store_.completeReminders({"R1"});
  const auto again = store_.completeReminders({"R1", "R1"});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].completionDate, first[0].completionDate);
  EXPECT_EQ(fake_->callCount(Operation::saveReminder), 3);
}

// As with completing, earlier removals stand when a later id fails: R1 is gone, while R2 and R3
// remain for the last call.
TEST_F(RemindersStoreTest, DeleteCountsIdsAndStopsAtTheFirstFailure) {
  EXPECT_EQ(store_.deleteReminders({}), 0);
  EXPECT_EQ(fake_->callCount(Operation::removeReminder), 0);
  EXPECT_EQ(expectError([&] { store_.deleteReminders({"R1", "NOPE", "R2"}); }),
            "Reminder not found: \"NOPE\".");
  ASSERT_EQ(fake_->items.size(), 2u);
  EXPECT_EQ(fake_->items[0].calendarItemIdentifier, "R2");
  EXPECT_EQ(store_.deleteReminders({"R2", "R3"}), 2);
}

// The fake knows this id as an item that is not a reminder; the store reports it just like an id
// that does not exist.
TEST_F(RemindersStoreTest, EventsAreNotReminders) {
  fake_->otherItems = {"EVENT-1"};
  EXPECT_EQ(expectError([&] { store_.updateReminder("EVENT-1", {}); }),
            "Reminder not found: \"EVENT-1\".");
}

TEST_F(RemindersStoreTest, ListChanges) {
  EXPECT_EQ(expectError([&] { store_.renameList("Siri", "Mine"); }), "Cannot modify system list");
  EXPECT_EQ(expectError([&] { store_.deleteList("Siri"); }), "Cannot delete system list");
  EXPECT_EQ(fake_->lists[3].title, "Siri");
  EXPECT_EQ(expectError([&] { store_.renameList("Gone", "x"); }), "List not found: \"Gone\".");

  store_.renameList("Work", "Office");  // the first of the two lists titled Work
  EXPECT_EQ(fake_->lists[0].title, "Office");
  EXPECT_EQ(fake_->lists[2].title, "Work");
  // After the rename only L3 is still titled Work, so L3 goes and takes R3 with it: four lists
  // become three, and three reminders become two.
  store_.deleteList("Work");
  EXPECT_EQ(fake_->lists.size(), 3u);
  EXPECT_EQ(fake_->items.size(), 2u);

  const ReminderList created = store_.createList("Home");  // duplicates are allowed
  EXPECT_EQ(created.title, "Home");
  EXPECT_EQ(fake_->lists.back().source, "local");
}

// A new list takes its source from the default list L2. The other lists still have one, but they
// are not used as a fallback, and both failures occur before any save.
TEST_F(RemindersStoreTest, CreateListNeedsTheDefaultListsSource) {
  fake_->lists[1].source.reset();
  EXPECT_EQ(expectError([&] { store_.createList("New"); }),
            "Unable to determine default reminder source");
  fake_->defaultListID.reset();
  EXPECT_EQ(expectError([&] { store_.createList("New"); }),
            "Unable to determine default reminder source");
  EXPECT_EQ(fake_->callCount(Operation::saveCalendar), 0);
}

// Platform messages reach the caller word for word, without a prefix or quotes, for reminders and
// lists alike.
TEST_F(RemindersStoreTest, PlatformErrorsKeepTheirText) {
  fake_->failOn(Operation::saveReminder, 1, "Could not save reminder: /x: No space left on device");
  EXPECT_EQ(expectError([&] { store_.createReminder(ReminderDraft{"x"}, "Home"); }),
            "Could not save reminder: /x: No space left on device");
  fake_->failOn(Operation::removeCalendar, 1, "Could not remove list: busy");
  EXPECT_EQ(expectError([&] { store_.deleteList("Home"); }), "Could not remove list: busy");
}

}  // namespace
}  // namespace tallybase
