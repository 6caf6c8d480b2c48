/*
 * Keeps lists and reminders in public vectors and answers the platform interface by scanning them,
 * so a test arranges state by writing the fields directly. The four changing calls first pass
 * through one counter, which can throw a planned failure before the vectors are touched; reads
 * bypass it. Saving with an empty identifier creates an entry and hands its identifier back
 * through the reference. Changes apply at once, so the commit flags are ignored.
 */
#include "tallybase/fake_event_store.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "tallybase/tallybase_error.hpp"

namespace tallybase::platform {

// Holds one plan per operation, so a second call replaces the first. Counting starts here: after
// two saves, nth 1 fails the third.
void FakeEventStore::failOn(Operation operation, int nth, std::string description) {
  failures_[operation] = Failure{nth, std::move(description)};
}

int FakeEventStore::callCount(Operation operation) const {
  const auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

void FakeEventStore::count(Operation operation) {
  // Counted before the failure check, so callCount includes calls that threw.
  ++calls_[operation];
  const auto it = failures_.find(operation);
  if (it == failures_.end()) return;
  if (--it->second.remaining == 0) {
    // Copied out because erasing destroys the plan; erasing it makes the failure happen once, and
    // later calls succeed.
    const std::string description = it->second.description;
    failures_.erase(it);
    throw PlatformError(description);
  }
}

std::string FakeEventStore::nextIdentifier(const char* prefix) {
  // Lists and reminders share the counter: a first list gets LIST-0001, a reminder made next
  // ITEM-0002.
  return fmt::format("{}-{:04}", prefix, ++counter_);
}

AuthorizationState FakeEventStore::authorizationStatus() { return state; }

bool FakeEventStore::requestFullAccessToReminders() {
  ++promptCount;
  // The prompt is already counted here, but the access state stays as it was.
  if (promptAnswer == PromptAnswer::error) throw PlatformError("Reminders access request failed.");
  const bool granted = promptAnswer == PromptAnswer::grant;
  state = granted ? AuthorizationState::fullAccess : AuthorizationState::denied;
  return granted;
}

std::vector<ReminderCalendar> FakeEventStore::calendars() { return lists; }

std::optional<ReminderCalendar> FakeEventStore::defaultCalendarForNewReminders() {
  if (!defaultListID) return std::nullopt;
  for (const ReminderCalendar& list : lists) {
    if (list.calendarIdentifier == *defaultListID) return list;
  }
  return std::nullopt;
}

ReminderCalendar FakeEventStore::newCalendar() { return ReminderCalendar{}; }

void FakeEventStore::saveCalendar(ReminderCalendar& calendar, bool /*commit*/) {
  count(Operation::saveCalendar);
  if (calendar.calendarIdentifier.empty()) {
    calendar.calendarIdentifier = nextIdentifier("LIST");
    lists.push_back(calendar);
    return;
  }
  for (ReminderCalendar& list : lists) {
    if (list.calendarIdentifier == calendar.calendarIdentifier) list = calendar;
  }
  // Each reminder carries its own copy of its list, so a rename must reach those copies or fetched
  // reminders would show the old title.
  for (Reminder& item : items) {
    if (item.calendar.calendarIdentifier == calendar.calendarIdentifier) item.calendar = calendar;
  }
}

void FakeEventStore::removeCalendar(const ReminderCalendar& calendar, bool /*commit*/) {
  count(Operation::removeCalendar);
  const auto& id = calendar.calendarIdentifier;
  std::erase_if(lists, [&](const ReminderCalendar& list) { return list.calendarIdentifier == id; });
  std::erase_if(items, [&](const Reminder& item) { return item.calendar.calendarIdentifier == id; });
}

std::vector<Reminder> FakeEventStore::fetchReminders(
    const std::vector<ReminderCalendar>& calendars) {
  std::vector<Reminder> found;
  // Results follow the order of the request, then of items; a list passed twice yields its
  // reminders twice.
  for (const ReminderCalendar& calendar : calendars) {
    for (const Reminder& item : items) {
      if (item.calendar.calendarIdentifier == calendar.calendarIdentifier) found.push_back(item);
    }
  }
  return found;
}

Reminder FakeEventStore::newReminder() { return Reminder{}; }

std::optional<CalendarItem> FakeEventStore::calendarItemWithIdentifier(
    const std::string& identifier) {
  for (const Reminder& item : items) {
    if (item.calendarItemIdentifier == identifier) return CalendarItem{true, item};
  }
  // Reached only when no reminder matches, so an identifier in both places counts as a reminder.
  if (std::find(otherItems.begin(), otherItems.end(), identifier) != otherItems.end()) {
    return CalendarItem{false, {}};
  }
  return std::nullopt;
}

void FakeEventStore::saveReminder(Reminder& reminder, bool /*commit*/) {
  count(Operation::saveReminder);
  if (reminder.calendarItemIdentifier.empty()) {
    reminder.calendarItemIdentifier = nextIdentifier("ITEM");
    items.push_back(reminder);
    return;
  }
  for (Reminder& item : items) {
    if (item.calendarItemIdentifier == reminder.calendarItemIdentifier) {
      // Replaces the whole reminder without merging; a move to another list keeps its position in
      // items.
      item = reminder;
      return;
    }
  }
  throw PlatformError(fmt::format("Could not save reminder: {}: it no longer exists",
                                  reminder.calendarItemIdentifier));
}

void FakeEventStore::removeReminder(const Reminder& reminder, bool /*commit*/) {
  count(Operation::removeReminder);
  std::erase_if(items, [&](const Reminder& item) {
    return item.calendarItemIdentifier == reminder.calendarItemIdentifier;
  });
}

}  // namespace tallybase::platform
