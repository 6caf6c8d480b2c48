/*
 * Translates priorities between the enum, its raw text and the stored number.
 */
#include "tallybase/reminder_records.hpp"

namespace tallybase {

std::string_view rawValue(ReminderPriority priority) {
  switch (priority) {
    case ReminderPriority::none: return "none";
    case ReminderPriority::low: return "low";
    case ReminderPriority::medium: return "medium";
    case ReminderPriority::high: return "high";
  }
  return "none";
}

std::optional<ReminderPriority> reminderPriorityFromRawValue(std::string_view text) {
  // Searches through rawValue, so the texts are spelled in one place only; a new priority must
  // also be added to allReminderPriorities to be found here.
  for (const ReminderPriority priority : allReminderPriorities) {
    if (rawValue(priority) == text) return priority;
  }
  return std::nullopt;
}

int eventKitValue(ReminderPriority priority) {
  switch (priority) {
    case ReminderPriority::none: return 0;
    case ReminderPriority::low: return 9;
    case ReminderPriority::medium: return 5;
    case ReminderPriority::high: return 1;
  }
  return 0;
}

// Not an exact inverse of eventKitValue: a stored 3 reads as high, and high is written as 1.
ReminderPriority reminderPriorityFromEventKitValue(long long value) {
  if (value >= 1 && value <= 4) return ReminderPriority::high;
  if (value == 5) return ReminderPriority::medium;
  if (value >= 6 && value <= 9) return ReminderPriority::low;
  return ReminderPriority::none;
}

}  // namespace tallybase
