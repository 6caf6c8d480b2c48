#pragma once
// The value records that reminders and lists travel in: callers never see the
// store's own objects.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tallybase/instant.hpp"

namespace tallybase {

// Declared in the order of `allReminderPriorities`.
enum class ReminderPriority { none, low, medium, high };

inline constexpr std::array<ReminderPriority, 4> allReminderPriorities{
    ReminderPriority::none, ReminderPriority::low, ReminderPriority::medium,
    ReminderPriority::high};

// "none", "low", "medium", "high".
std::string_view rawValue(ReminderPriority priority);

// Exactly the four lowercase raw texts; anything else gives no value.
std::optional<ReminderPriority> reminderPriorityFromRawValue(std::string_view text);

// The stored numeric priority: none 0, low 9, medium 5, high 1 (the iCalendar scale).
int eventKitValue(ReminderPriority priority);

// Reads any stored priority: 1-4 high, 5 medium, 6-9 low, everything else none.
ReminderPriority reminderPriorityFromEventKitValue(long long value);

struct ReminderList {
  std::string id;
  std::string title;

  bool operator==(const ReminderList&) const = default;
};

struct ReminderItem {
  std::string id;
  std::string title;  // empty when the reminder has none
  std::optional<std::string> notes;
  bool isCompleted = false;
  std::optional<Instant> completionDate;
  ReminderPriority priority = ReminderPriority::none;
  std::optional<Instant> dueDate;
  std::string listID;
  std::string listName;

  bool operator==(const ReminderItem&) const = default;
};

// The content of a reminder to be created.
struct ReminderDraft {
  std::string title;
  std::optional<std::string> notes;
  std::optional<Instant> dueDate;
  ReminderPriority priority = ReminderPriority::none;

  bool operator==(const ReminderDraft&) const = default;
};

// A change to an existing reminder; an absent field leaves that property alone.
struct ReminderUpdate {
  std::optional<std::string> title;
  std::optional<std::string> notes;
  // Absent: leave the due date. Present but empty: remove it. Present date: set it.
  std::optional<std::optional<Instant>> dueDate;
  std::optional<ReminderPriority> priority;
  std::optional<std::string> listName;  // title of the list to move to
  std::optional<bool> isCompleted;

  bool operator==(const ReminderUpdate&) const = default;
};

}  // namespace tallybase
