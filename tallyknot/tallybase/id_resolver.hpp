#pragma once
// Turns what the user types for a reminder (its number in the show output, or the
// first characters of its identifier) into the reminder.

#include <string>
#include <vector>

#include "tallybase/reminder_records.hpp"

namespace tallybase {

struct IDResolver {
  static constexpr int minimumPrefixLength = 4;

  // Numbers count from 1 in display order (ReminderFiltering::sort) of `from`;
  // prefixes match identifiers regardless of letter case. One result per input, in
  // input order; the first bad input throws TallybaseError (invalidIdentifier,
  // reminderNotFound, ambiguousIdentifier).
  static std::vector<ReminderItem> resolve(const std::vector<std::string>& inputs,
                                           const std::vector<ReminderItem>& from);
};

}  // namespace tallybase
