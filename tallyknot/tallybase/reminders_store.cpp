/*
 * Carries out list and reminder operations on a platform event store and returns plain value
 * records. Access is not checked by the operations themselves; requestAccess is the separate call
 * that settles it. Changes follow one pattern: look up the list or reminder, alter a local copy,
 * save it, and convert that copy for the caller. Lookups throw when nothing matches, before that
 * item is saved or removed. Reminders leave through snapshot and then toItem, which needs the
 * store's calendar to turn due date components into an instant.
 */
#include "tallybase/reminders_store.hpp"

#include "tallybase/tallybase_error.hpp"
#include "tallybase/text.hpp"

namespace tallybase {
namespace {

using platform::Reminder;
using platform::ReminderCalendar;

// What a fetched reminder is reduced to before the store's own conversion: no
// platform object outlives the fetch.
struct ReminderData {
  std::string id;
  std::string title;
  std::optional<std::string> notes;
  bool isCompleted = false;
  std::optional<Instant> completionDate;
  int priority = 0;
  std::optional<DateComponents> dueDateComponents;
  std::string listID;
  std::string listName;
};

// A reminder without a title gets an empty one here, so later code needs no optional for it.
ReminderData snapshot(const Reminder& reminder) {
  return ReminderData{reminder.calendarItemIdentifier,
                      reminder.title.value_or(""),
                      reminder.notes,
                      reminder.isCompleted,
                      reminder.completionDate,
                      reminder.priority,
                      reminder.dueDateComponents,
                      reminder.calendar.calendarIdentifier,
                      reminder.calendar.title};
}

// Titles match exactly, letter case and blanks included; composed and decomposed
// spellings of the same characters are the same text.
bool sameTitle(const std::string& title, const std::string& composedName) {
  // composedName must already be in composed form. The plain comparison comes first and spares the
  // normalization when the bytes are equal.
  return title == composedName || text::nfc(title) == composedName;
}

// Takes data by value so that its strings can be moved into the item instead of copied.
ReminderItem toItem(ReminderData data, const Calendar& calendar) {
  ReminderItem item;
  item.id = std::move(data.id);
  item.title = std::move(data.title);
  item.notes = std::move(data.notes);
  item.isCompleted = data.isCompleted;
  item.completionDate = data.completionDate;
  item.priority = reminderPriorityFromEventKitValue(data.priority);
  // Without components the item stays undated, which sorts it after dated ones.
  if (data.dueDateComponents) item.dueDate = calendar.date(*data.dueDateComponents);
  item.listID = std::move(data.listID);
  item.listName = std::move(data.listName);
  return item;
}

}  // namespace

RemindersStore::RemindersStore(Calendar calendar)
    : RemindersStore(std::move(calendar), platform::makeEventStore()) {}

RemindersStore::RemindersStore(Calendar calendar, std::shared_ptr<platform::EventStore> eventStore)
    : eventStore_(std::move(eventStore)), calendar_(std::move(calendar)) {}

// Static, so it has no eventStore_ to ask and makes a platform store just for this query.
RemindersAuthorizationStatus RemindersStore::authorizationStatus() {
  return remindersAuthorizationStatusFromEventKitStatus(
      platform::makeEventStore()->authorizationStatus());
}

bool RemindersStore::requestFullAccess() { return eventStore_->requestFullAccessToReminders(); }

// A state that is already decided is returned as it is, including writeOnly and restricted. Only
// notDetermined leads to a request, whose yes or no becomes fullAccess or denied.
RemindersAuthorizationStatus RemindersStore::requestAuthorization() {
  const auto status =
      remindersAuthorizationStatusFromEventKitStatus(eventStore_->authorizationStatus());
  if (status != RemindersAuthorizationStatus::notDetermined) return status;
  return requestFullAccess() ? RemindersAuthorizationStatus::fullAccess
                             : RemindersAuthorizationStatus::denied;
}

// Turns the access state into success or an exception. Write-only access gets its own error, while
// restricted and denied share accessDenied.
void RemindersStore::requestAccess() {
  switch (remindersAuthorizationStatusFromEventKitStatus(eventStore_->authorizationStatus())) {
    case RemindersAuthorizationStatus::fullAccess:
      return;
    case RemindersAuthorizationStatus::writeOnly:
      throw TallybaseError::writeOnlyAccess();
    case RemindersAuthorizationStatus::notDetermined:
      // requestAuthorization reads the state again before it asks, so a decision made in between
      // is respected.
      if (requestAuthorization() == RemindersAuthorizationStatus::fullAccess) return;
      throw TallybaseError::accessDenied();
    case RemindersAuthorizationStatus::restricted:
    case RemindersAuthorizationStatus::denied:
      break;
  }
  throw TallybaseError::accessDenied();
}

ReminderItem RemindersStore::convert(const Reminder& reminder) const {
  return toItem(snapshot(reminder), calendar_);
}

// When several lists share the title, the first in the order of calendars() wins. The error
// carries the name as the caller gave it, not the composed form.
ReminderCalendar RemindersStore::findList(const std::string& name) {
  const std::string composedName = text::nfc(name);
  for (ReminderCalendar& calendar : eventStore_->calendars()) {
    if (sameTitle(calendar.title, composedName)) return std::move(calendar);
  }
  throw TallybaseError::listNotFound(name);
}

// An identifier can also belong to an item that is not a reminder; that is reported as not found,
// just like an unknown one.
Reminder RemindersStore::findReminder(const std::string& id) {
  auto item = eventStore_->calendarItemWithIdentifier(id);
  if (!item || !item->isReminder) throw TallybaseError::reminderNotFound(id);
  return std::move(item->reminder);
}

std::vector<ReminderList> RemindersStore::lists() {
  std::vector<ReminderList> lists;
  for (const ReminderCalendar& calendar : eventStore_->calendars()) {
    lists.push_back(ReminderList{calendar.calendarIdentifier, calendar.title});
  }
  return lists;
}

std::optional<std::string> RemindersStore::defaultListName() {
  auto calendar = eventStore_->defaultCalendarForNewReminders();
  if (!calendar) return std::nullopt;
  return std::move(calendar->title);
}

// Unlike findList, this keeps every list with the given title, so reminders from lists of the same
// name come back together.
std::vector<ReminderItem> RemindersStore::reminders(const std::optional<std::string>& in) {
  std::vector<ReminderCalendar> calendars = eventStore_->calendars();
  if (in) {
    const std::string composedName = text::nfc(*in);
    std::erase_if(calendars,
                  [&](const ReminderCalendar& c) { return !sameTitle(c.title, composedName); });
    // An unknown title is an error, whereas a known list without reminders gives an empty result.
    if (calendars.empty()) throw TallybaseError::listNotFound(*in);
  }
  // Reduces the fetched reminders to plain data first and converts them in a second pass, once the
  // fetch result is gone.
  std::vector<ReminderData> snapshots;
  for (const Reminder& reminder : eventStore_->fetchReminders(calendars)) {
    snapshots.push_back(snapshot(reminder));
  }
  std::vector<ReminderItem> items;
  items.reserve(snapshots.size());
  for (ReminderData& data : snapshots) items.push_back(toItem(std::move(data), calendar_));
  return items;
}

ReminderList RemindersStore::createList(const std::string& name) {
  ReminderCalendar calendar = eventStore_->newCalendar();
  calendar.title = name;
  const auto defaultList = eventStore_->defaultCalendarForNewReminders();
  // A new list is placed in the same source as the default list. Without one the call fails here,
  // before anything has been saved.
  if (!defaultList || !defaultList->source) {
    throw TallybaseError::operationFailed("Unable to determine default reminder source");
  }
  calendar.source = defaultList->source;
  eventStore_->saveCalendar(calendar, true);
  // The identifier is read from calendar after the save, not before it.
  return ReminderList{calendar.calendarIdentifier, calendar.title};
}

void RemindersStore::renameList(const std::string& oldName, const std::string& newName) {
  ReminderCalendar calendar = findList(oldName);
  // Checked before the title is touched, so a list that does not allow changes never reaches the
  // save.
  if (!calendar.allowsContentModifications) {
    throw TallybaseError::operationFailed("Cannot modify system list");
  }
  calendar.title = newName;
  eventStore_->saveCalendar(calendar, true);
}

void RemindersStore::deleteList(const std::string& name) {
  // With duplicate titles only the first match is removed.
  const ReminderCalendar calendar = findList(name);
  if (!calendar.allowsContentModifications) {
    throw TallybaseError::operationFailed("Cannot delete system list");
  }
  eventStore_->removeCalendar(calendar, true);
}

// Shared by both ways of creating a reminder, which differ only in how they choose the list.
ReminderItem RemindersStore::saveNewReminder(const ReminderDraft& draft,
                                             const ReminderCalendar& list) {
  Reminder reminder = eventStore_->newReminder();
  reminder.title = draft.title;
  reminder.notes = draft.notes;
  reminder.calendar = list;
  reminder.priority = eventKitValue(draft.priority);
  // An absent due date leaves the components as newReminder made them.
  if (draft.dueDate) reminder.dueDateComponents = calendar_.dueDateComponents(*draft.dueDate);
  eventStore_->saveReminder(reminder, true);
  return convert(reminder);
}

ReminderItem RemindersStore::createReminder(const ReminderDraft& draft,
                                            const std::string& listName) {
  // findList runs before the save, so an unknown list name throws without creating a reminder.
  return saveNewReminder(draft, findList(listName));
}

std::optional<ReminderItem> RemindersStore::createReminderInDefaultList(
    const ReminderDraft& draft) {
  const auto list = eventStore_->defaultCalendarForNewReminders();
  // Nothing is created in this case; the missing value tells the caller so.
  if (!list) return std::nullopt;
  return saveNewReminder(draft, *list);
}

ReminderItem RemindersStore::updateReminder(const std::string& id, const ReminderUpdate& update) {
  // Changes collect on a copy and are saved once; a failure before the save leaves
  // the stored reminder as it was.
  Reminder reminder = findReminder(id);
  // For the fields from here to the list, a present value sets the property and its bit in
  // reminder.assigned together. An absent one changes neither. A new field should keep the two in
  // step.
  if (update.title) {
    reminder.title = *update.title;
    reminder.assigned |= Reminder::kTitle;
  }
  // Notes can be replaced but not removed this way: an empty string sets empty notes.
  if (update.notes) {
    reminder.notes = *update.notes;
    reminder.assigned |= Reminder::kNotes;
  }
  if (update.dueDate) {
    // The outer optional says whether to change the date, the inner one holds the new date or its
    // removal.
    if (*update.dueDate) {
      reminder.dueDateComponents = calendar_.dueDateComponents(**update.dueDate);
    } else {
      reminder.dueDateComponents.reset();
    }
    reminder.assigned |= Reminder::kDue;
  }
  if (update.priority) {
    reminder.priority = eventKitValue(*update.priority);
    reminder.assigned |= Reminder::kPriority;
  }
  if (update.listName) {
    // An unknown list throws here, so the title or notes set above are not saved either.
    reminder.calendar = findList(*update.listName);
    reminder.assigned |= Reminder::kList;
  }
  // Completion goes through setCompleted rather than a plain assignment, and no bit is set here
  // for it.
  if (update.isCompleted) reminder.setCompleted(*update.isCompleted);
  eventStore_->saveReminder(reminder, true);
  return convert(reminder);
}

// Each reminder is looked up, completed and saved before the next identifier is examined. If the
// third of three fails, the first two are already saved, but the exception means the caller
// receives no records for them. Results follow the order of ids.
std::vector<ReminderItem> RemindersStore::completeReminders(const std::vector<std::string>& ids) {
  std::vector<ReminderItem> completed;
  for (const std::string& id : ids) {
    Reminder reminder = findReminder(id);
    reminder.setCompleted(true);
    eventStore_->saveReminder(reminder, true);
    completed.push_back(convert(reminder));
  }
  return completed;
}

long long RemindersStore::deleteReminders(const std::vector<std::string>& ids) {
  // Every removal is done at once and stays done when a later one fails; they are
  // made durable together (one sync per folder, not one per reminder), also when
  // the loop stops early.
  struct CommitAtEnd {
    platform::EventStore& store;
    // Runs on every way out of the function, including an exception from the loop. Nothing may
    // escape: a destructor is noexcept by default, so an exception leaving it would end the
    // program.
    ~CommitAtEnd() {
      try {
        store.commit();
      } catch (...) {
        // The error of the loop, if any, is the one reported.
      }
    }
  } commitAtEnd{*eventStore_};
  for (const std::string& id : ids) {
    // Passing false leaves the commit to the calls outside the loop.
    eventStore_->removeReminder(findReminder(id), false);
  }
  // This explicit commit lets a failure reach the caller, which the destructor would swallow. The
  // destructor still commits once more afterwards. With empty ids the loop does nothing, but the
  // commit runs and the result is 0.
  eventStore_->commit();
  return static_cast<long long>(ids.size());
}

}  // namespace tallybase
