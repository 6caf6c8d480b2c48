#pragma once
// The reminders platform: lists (calendars), reminders and the access decision, behind
// a narrow interface. The real one keeps iCalendar files in a folder
// (FolderEventStore); tests use an in-memory one that can be told to fail.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tallybase/calendar.hpp"
#include "tallybase/instant.hpp"

namespace tallybase::platform {

enum class AuthorizationState { notDetermined, restricted, denied, fullAccess, writeOnly, unknown };

// A reminder list.
struct ReminderCalendar {
  std::string calendarIdentifier;  // empty until a new list is saved
  std::string title;
  std::optional<std::string> source;
  bool allowsContentModifications = true;

  bool operator==(const ReminderCalendar&) const = default;
};

struct Reminder {
  std::string calendarItemIdentifier;  // empty until a new reminder is saved
  std::optional<std::string> title;
  std::optional<std::string> notes;
  bool isCompleted = false;
  std::optional<Instant> completionDate;
  int priority = 0;  // 0 none, 1 highest ... 9 lowest
  std::optional<DateComponents> dueDateComponents;
  ReminderCalendar calendar;

  // The fields a command set on purpose, even to the value they had: a store
  // that merges a save with another run's change meanwhile takes these from
  // the caller whatever they hold. Not part of the reminder's value.
  enum Assigned : unsigned {
    kTitle = 1u << 0,
    kNotes = 1u << 1,
    kPriority = 1u << 2,
    kDue = 1u << 3,
    kCompletion = 1u << 4,
    kList = 1u << 5,
  };
  unsigned assigned = 0;

  // Completing stamps the completion date (now, whole seconds) unless the reminder
  // is already completed; reopening clears it. Either counts as set on purpose.
  void setCompleted(bool completed);

  bool operator==(const Reminder& other) const {
    return calendarItemIdentifier == other.calendarItemIdentifier && title == other.title && notes == other.notes &&
           isCompleted == other.isCompleted && completionDate == other.completionDate && priority == other.priority &&
           dueDateComponents == other.dueDateComponents && calendar == other.calendar;
  }
};

// What an identifier names: a reminder, or some other kind of calendar item (an
// event) that the reminders library must not touch.
struct CalendarItem {
  bool isReminder = false;
  Reminder reminder;  // filled only when isReminder
};

class EventStore {
 public:
  virtual ~EventStore() = default;

  // Synchronous and free of side effects; never fails.
  virtual AuthorizationState authorizationStatus() = 0;
  // The access prompt. Remembers the decision; returns whether full access was
  // granted. May throw PlatformError.
  virtual bool requestFullAccessToReminders() = 0;

  // All lists, in the store's stable order.
  virtual std::vector<ReminderCalendar> calendars() = 0;
  // The list new reminders go to, or none. Never fails.
  virtual std::optional<ReminderCalendar> defaultCalendarForNewReminders() = 0;
  // A new, unsaved list.
  virtual ReminderCalendar newCalendar() = 0;
  // Create (no identifier yet) or rename. Fills in the identifier of a new list.
  virtual void saveCalendar(ReminderCalendar& calendar, bool commit) = 0;
  // Removes the list and its reminders.
  virtual void removeCalendar(const ReminderCalendar& calendar, bool commit) = 0;

  // All reminders (complete or not) of the given lists, list by list in the store's
  // order.
  virtual std::vector<Reminder> fetchReminders(const std::vector<ReminderCalendar>& calendars) = 0;
  // A new, unsaved reminder.
  virtual Reminder newReminder() = 0;
  virtual std::optional<CalendarItem> calendarItemWithIdentifier(const std::string& identifier) = 0;
  // Create (no identifier yet) or change; moving to another list keeps the identifier.
  // Fills in the identifier of a new reminder.
  virtual void saveReminder(Reminder& reminder, bool commit) = 0;
  virtual void removeReminder(const Reminder& reminder, bool commit) = 0;
  // Makes the changes saved or removed without commit durable.
  virtual void commit() {}
};

using EventStoreFactory = std::function<std::shared_ptr<EventStore>()>;

// Replaces how stores are made (tests hand in a fake); an empty factory restores the
// folder store at the configured location.
void setEventStoreFactory(EventStoreFactory factory);

// A store from the current factory.
std::shared_ptr<EventStore> makeEventStore();

}  // namespace tallybase::platform
