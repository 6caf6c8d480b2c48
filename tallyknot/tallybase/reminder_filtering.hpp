#pragma once
// The selections of the show command and the one display order that numbers
// reminders for the user.

#include <optional>
#include <string_view>
#include <vector>

#include "tallybase/calendar.hpp"
#include "tallybase/instant.hpp"
#include "tallybase/reminder_records.hpp"

namespace tallybase {

struct ReminderFilter {
  enum class Kind { date, today, tomorrow, week, overdue, upcoming, completed, all };

  Kind kind = Kind::today;
  Instant date{};  // only for Kind::date

  static ReminderFilter onDate(Instant instant) { return {Kind::date, instant}; }
  static ReminderFilter of(Kind kind) { return {kind, Instant{}}; }

  bool operator==(const ReminderFilter& other) const {
    return kind == other.kind && (kind != Kind::date || date == other.date);
  }
};

namespace ReminderFiltering {

// Filter words ("today"/"tday", "tomorrow"/"t", "week"/"w", "overdue"/"o",
// "upcoming"/"u", "completed"/"done"/"c", "all"/"a", any letter case, blanks ignored)
// or a date the date parser accepts. No value for anything else.
std::optional<ReminderFilter> parse(std::string_view text, Instant now, const Calendar& calendar);

// The selected items, in their input order.
std::vector<ReminderItem> apply(const std::vector<ReminderItem>& items, const ReminderFilter& filter,
                                Instant now, const Calendar& calendar);

// Display order: due before undated, earlier due first, then by title (code points of
// the composed form, letter case counting). Stable.
std::vector<ReminderItem> sort(std::vector<ReminderItem> items);

}  // namespace ReminderFiltering
}  // namespace tallybase
