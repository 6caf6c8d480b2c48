#pragma once
// An in-memory reminders platform for tests: set its contents directly, make a chosen
// call fail, and count what was called.

#include <map>
#include <string>
#include <vector>

#include "tallybase/event_store.hpp"

namespace tallybase::platform {

class FakeEventStore : public EventStore {
 public:
  enum class Operation { saveCalendar, removeCalendar, saveReminder, removeReminder };
  enum class PromptAnswer { grant, deny, error };

  // Contents, in store order. Reminders refer to their list by calendarIdentifier.
  std::vector<ReminderCalendar> lists;
  std::vector<Reminder> items;
  // Identifiers of calendar items that are not reminders (events).
  std::vector<std::string> otherItems;
  std::optional<std::string> defaultListID;

  AuthorizationState state = AuthorizationState::fullAccess;
  PromptAnswer promptAnswer = PromptAnswer::grant;
  int promptCount = 0;

  // Makes the `nth` later call (1 = the next one) of the operation throw a
  // PlatformError with `description`.
  void failOn(Operation operation, int nth, std::string description);
  int callCount(Operation operation) const;

  AuthorizationState authorizationStatus() override;
  bool requestFullAccessToReminders() override;
  std::vector<ReminderCalendar> calendars() override;
  std::optional<ReminderCalendar> defaultCalendarForNewReminders() override;
  ReminderCalendar newCalendar() override;
  void saveCalendar(ReminderCalendar& calendar, bool commit) override;
  void removeCalendar(const ReminderCalendar& calendar, bool commit) override;
  std::vector<Reminder> fetchReminders(const std::vector<ReminderCalendar>& calendars) override;
  Reminder newReminder() override;
  std::optional<CalendarItem> calendarItemWithIdentifier(const std::string& identifier) override;
  void saveReminder(Reminder& reminder, bool commit) override;
  void removeReminder(const Reminder& reminder, bool commit) override;

 private:
  struct Failure {
    int remaining;
    std::string description;
  };
  void count(Operation operation);
  std::string nextIdentifier(const char* prefix);

  std::map<Operation, int> calls_;
  std::map<Operation, Failure> failures_;
  int counter_ = 0;
};

}  // namespace tallybase::platform
