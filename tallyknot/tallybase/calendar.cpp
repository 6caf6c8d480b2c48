/*
 * Converts between instants and local wall-clock times, and builds day, week and due-date
 * arithmetic on those two conversions. Day and week boundaries go from instant to local time,
 * count in calendar days there, and come back through instant(), so days lengthened or shortened
 * by a clock change come out right. The object holds only the first weekday; the zone is
 * process-wide state of the C library, which current() refreshes. ICU is used just to find a
 * locale's first weekday.
 */
#include "tallybase/calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace tallybase {
namespace {

using namespace std::chrono;

// The process zone's offset from UTC at an instant.
seconds offsetAt(sys_seconds instant) {
  const std::time_t t = instant.time_since_epoch().count();
  std::tm parts{};
  // A time that cannot be broken down is treated as UTC.
  if (localtime_r(&t, &parts) == nullptr) return seconds{0};
  return seconds{parts.tm_gmtoff};
}

}  // namespace

Calendar::Calendar(int firstWeekday)
    : firstWeekday_(firstWeekday >= 1 && firstWeekday <= 7 ? firstWeekday : 1) {}

Calendar Calendar::current() {
  // localtime_r need not look at TZ again by itself, so a changed zone is picked up here.
  tzset();
  std::string locale;
  // The order is the POSIX precedence. An empty variable counts as unset, and the first non-empty
  // one wins even when it names "C".
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  return Calendar{firstWeekdayForLocale(locale)};
}

Calendar::LocalTime Calendar::localTime(Instant instant) const {
  // Rounding down matters before 1970: half a second before the epoch belongs to second -1, not to
  // second 0.
  const auto offset = offsetAt(floor<seconds>(instant));
  return LocalTime{instant.time_since_epoch() + offset};
}

Instant Calendar::instant(LocalTime local) const {
  // Offsets a day before and after bracket any transition near this wall-clock time.
  const Instant asUtc{local.time_since_epoch()};
  const auto before = offsetAt(floor<seconds>(asUtc - days{1}));
  const auto after = offsetAt(floor<seconds>(asUtc + days{1}));
  std::optional<Instant> best;
  for (const auto offset : {before, after}) {
    const Instant candidate = asUtc - offset;
    // An offset counts only if it is in force at the instant it produces. With clocks going back
    // from +2 to +1 at 01:00 UTC, 02:30 fits as 00:30 and as 01:30 UTC, and the earlier is kept.
    // Going forward from +1 to +2 at 01:00 UTC, 02:30 fits neither, and the fallback gives 01:30
    // UTC, shown as 03:30.
    if (offsetAt(floor<seconds>(candidate)) != offset) continue;
    if (!best || candidate < *best) best = candidate;
  }
  // No offset fits: the wall-clock time fell into a gap; read it with the offset in
  // force before the gap, which lands the same distance past the gap's end.
  return best ? *best : asUtc - before;
}

Instant Calendar::startOfDay(Instant instant) const { return startOfDay(instant, 0); }

Instant Calendar::startOfDay(Instant instant, int dayOffset) const {
  const auto day = floor<days>(localTime(instant)) + days{dayOffset};
  // The parameter hides the method of the same name, so the call needs this->.
  return this->instant(LocalTime{day});
}

bool Calendar::isDateInSameDay(Instant first, Instant second) const {
  return floor<days>(localTime(first)) == floor<days>(localTime(second));
}

Calendar::Interval Calendar::weekInterval(Instant instant) const {
  const auto today = floor<days>(localTime(instant));
  // c_encoding: 0 = Sunday, the same origin as firstWeekday - 1.
  const int todayIndex = static_cast<int>(std::chrono::weekday{today}.c_encoding());
  // Adding 7 keeps the remainder from going negative. For weeks starting on Monday (2), a Sunday
  // has index 0, and (0 - 1 + 7) % 7 steps back 6 days.
  const int back = (todayIndex - (firstWeekday_ - 1) + 7) % 7;
  const auto first = today - days{back};
  // Both ends are converted separately, so a week with a one-hour clock change is 167 or 169 hours
  // long.
  return {this->instant(LocalTime{first}), this->instant(LocalTime{first + days{7}})};
}

std::optional<Instant> Calendar::date(const DateComponents& components) const {
  if (!components.year || !components.month || !components.day) return std::nullopt;
  // Months and days out of range roll over, as calendar arithmetic does.
  const auto monthIndex = static_cast<long long>(*components.month) - 1;
  const year_month firstOfMonth =
      year_month{year{*components.year}, January} + months{monthIndex};
  // Counting from the first of the month makes February 31, 2026 come out as March 3, and day 0 as
  // the last day of the month before.
  const auto day = sys_days{firstOfMonth / 1} + days{*components.day - 1};
  // Time parts are not limited either: hour 25 runs into the next day.
  const auto time = hours{components.hour.value_or(0)} + minutes{components.minute.value_or(0)} +
                    seconds{components.second.value_or(0)};
  if (components.utc) return Instant{day + time};
  return instant(LocalTime{day.time_since_epoch() + time});
}

DateComponents Calendar::dueDateComponents(Instant instant) const {
  const auto local = floor<minutes>(localTime(instant));
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<minutes> time{local - day};
  DateComponents components;
  components.year = static_cast<int>(ymd.year());
  components.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  components.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  components.hour = static_cast<int>(time.hours().count());
  components.minute = static_cast<int>(time.minutes().count());
  // The second and utc members stay unset, so date() reads the result as local time at the start
  // of the minute. In an hour that occurs twice, it comes back as the first occurrence.
  return components;
}

int firstWeekdayForLocale(std::string_view localeName) {
  // Cuts off the codeset and modifier: "de_DE.UTF-8" becomes "de_DE".
  std::string name{localeName.substr(0, localeName.find_first_of(".@"))};
  if (name.empty() || name == "C" || name == "POSIX") return 1;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar{
      icu::Calendar::createInstance(icu::Locale::createCanonical(name.c_str()), status)};
  if (U_FAILURE(status) || !calendar) return 1;
  const int first = static_cast<int>(calendar->getFirstDayOfWeek(status));
  // ICU also numbers the weekdays from Sunday = 1, so the value needs no conversion.
  return U_SUCCESS(status) && first >= 1 && first <= 7 ? first : 1;
}

}  // namespace tallybase
