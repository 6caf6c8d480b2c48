#pragma once
// The only way the tool reads or changes reminders. One store per command run; every
// call asks the platform afresh and hands out value records only. Not for use from
// several threads at once.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tallybase/authorization.hpp"
#include "tallybase/calendar.hpp"
#include "tallybase/event_store.hpp"
#include "tallybase/reminder_records.hpp"

namespace tallybase {

class RemindersStore {
 public:
  // Uses the platform from platform::makeEventStore().
  explicit RemindersStore(Calendar calendar);
  RemindersStore(Calendar calendar, std::shared_ptr<platform::EventStore> eventStore);

  // Reads the access state without prompting; never fails.
  static RemindersAuthorizationStatus authorizationStatus();

  // Succeeds with full access; prompts when undecided. Throws TallybaseError
  // (accessDenied, writeOnlyAccess) or PlatformError.
  void requestAccess();
  // Prompts only when undecided; returns the resulting state. Throws PlatformError.
  RemindersAuthorizationStatus requestAuthorization();

  std::vector<ReminderList> lists();
  std::optional<std::string> defaultListName();
  // All reminders, or those of every list titled exactly `in`, in store order.
  std::vector<ReminderItem> reminders(const std::optional<std::string>& in = std::nullopt);
  ReminderList createList(const std::string& name);
  void renameList(const std::string& oldName, const std::string& newName);
  void deleteList(const std::string& name);
  ReminderItem createReminder(const ReminderDraft& draft, const std::string& listName);
  // Creates the reminder in the default list itself (not in the first list that
  // shares its title); no value when there is no default list.
  std::optional<ReminderItem> createReminderInDefaultList(const ReminderDraft& draft);
  ReminderItem updateReminder(const std::string& id, const ReminderUpdate& update);
  // One save per reminder; the first failure stops, earlier ones stay completed.
  std::vector<ReminderItem> completeReminders(const std::vector<std::string>& ids);
  // One removal per reminder; the first failure stops. Returns ids.size().
  long long deleteReminders(const std::vector<std::string>& ids);

  const Calendar& calendar() const { return calendar_; }

 private:
  bool requestFullAccess();
  platform::ReminderCalendar findList(const std::string& name);
  platform::Reminder findReminder(const std::string& id);
  ReminderItem convert(const platform::Reminder& reminder) const;
  ReminderItem saveNewReminder(const ReminderDraft& draft, const platform::ReminderCalendar& list);

  std::shared_ptr<platform::EventStore> eventStore_;
  Calendar calendar_;
};

}  // namespace tallybase
