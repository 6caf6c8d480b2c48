#pragma once
// Dates as users type them, and dates as the standard output shows them.

#include <optional>
#include <string>
#include <string_view>

#include "tallybase/calendar.hpp"
#include "tallybase/instant.hpp"

namespace tallybase::DateParsing {

// "today", "tomorrow", "yesterday", "now" (any letter case); RFC 3339 date-times;
// then "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss", "MM/dd/yyyy",
// "MM/dd/yyyy HH:mm", "dd-MM-yy", "dd-MM-yyyy" in the process's time zone. Blanks and
// line breaks around the text are ignored. No match gives no value.
std::optional<Instant> parseUser(std::string_view text, Instant now, const Calendar& calendar);

// The latest year of a due date the store keeps: its iCalendar files hold no later
// one, and a later due date would be saved as none at all.
inline constexpr int kLatestDueYear = 3000;

// "Jan 5, 2026 at 9:00 AM", in the calendar's time zone.
std::string formatDisplay(Instant date, const Calendar& calendar);

}  // namespace tallybase::DateParsing
