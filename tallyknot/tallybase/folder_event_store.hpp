#pragma once
// The reminders store on this system: a private folder of iCalendar files.
//
//   <store>/settings.json        access decision, prompt answer, default list, counter
//   <store>/.lock                writers' lock
//   <store>/lists/<LIST-ID>/     one folder per list (opaque uppercase UUID names)
//       displayname              the list's title
//       list.json                order, source, whether the list may be changed
//       <REMINDER-ID>.ics        one VTODO per file
//
// Folders are created 0700 and files 0600; every file is replaced atomically under
// the lock. Titles and other user text never become path components.

#include <filesystem>
#include <set>
#include <unordered_map>

#include "tallybase/event_store.hpp"
#include "tallybase/store_files.hpp"

namespace tallybase::platform {

class FolderEventStore : public EventStore {
 public:
  // `lockWait`: how long a change waits for another run's lock before it fails.
  explicit FolderEventStore(std::filesystem::path root,
                            std::chrono::milliseconds lockWait = detail::kStoreLockWait);

  // TALLYKNOT_STORE when set, else $XDG_DATA_HOME/tallyknot, else
  // ~/.local/share/tallyknot.
  static std::filesystem::path configuredLocation();

  const std::filesystem::path& root() const { return root_; }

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
  // Syncs the folders of removals made without commit.
  void commit() override;

 private:
  struct ListEntry;
  struct LocatedItem;

  std::filesystem::path listsFolder() const;
  std::filesystem::path listFolder(const std::string& calendarIdentifier) const;
  std::vector<ListEntry> readLists() const;
  std::optional<LocatedItem> locate(const std::string& identifier) const;
  std::optional<LocatedItem> locateKnown(const std::string& identifier) const;
  long long takeSequence();
  void createCalendarLocked(ReminderCalendar& calendar);
  void clearLeftoversLocked();
  void createReminderLocked(Reminder& reminder);
  void changeReminderLocked(Reminder& reminder);

  std::filesystem::path root_;
  std::chrono::milliseconds lockWait_;
  bool leftoversCleared_ = false;
  // Where reminders were last seen (identifier to file), so that a command that
  // listed the store and then changes many reminders does not search it again for
  // each; every use checks the file still holds that reminder.
  mutable std::unordered_map<std::string, std::filesystem::path> known_;
  // Each reminder as this store last handed it out (read or saved): a save
  // writes only what its caller changed since, so that another run's change
  // made meanwhile stays.
  std::unordered_map<std::string, Reminder> handedOut_;
  // Folders with removals not yet made durable.
  std::set<std::filesystem::path> unsynced_;
};

}  // namespace tallybase::platform
