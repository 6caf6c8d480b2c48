/*
 * Reads the dates users type and writes dates for display. parseUser tries the relative words
 * first, then an internet date-time, then the fixed patterns, and the first success wins. For the
 * patterns, match only splits the text into numbers, and patternDate checks that they form a real
 * date and time. Relative words follow the caller's calendar, while patterns use one made on the
 * spot from the process's zone.
 */
#include "tallybase/date_parsing.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

#include "tallybase/text.hpp"

namespace tallybase::DateParsing {
namespace {

using namespace std::chrono;

// The fields one pattern can fill.
struct Fields {
  // Fields the pattern lacks stay zero, so a date without a time means midnight.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool twoDigitYear = false;
};

// Reads digits for one field: `minDigits` to `maxDigits` of them.
bool readNumber(std::string_view text, std::size_t& pos, int minDigits, int maxDigits, int& out) {
  int count = 0;
  int value = 0;
  // The digit limit also keeps the value small, at most 9999 with the patterns used here. The
  // position moves on even when too few digits were found, which is harmless because match then
  // gives up.
  while (pos < text.size() && count < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  out = value;
  return count >= minDigits;
}

// Matches the whole text against a pattern of date field letters and literal
// characters. Years "yyyy" take four digits and "yy" two; the other fields one or two.
std::optional<Fields> match(std::string_view pattern, std::string_view text) {
  Fields fields;
  std::size_t pos = 0;
  std::size_t p = 0;
  while (p < pattern.size()) {
    const char letter = pattern[p];
    // The run length matters for years and literal characters only: "MM" also accepts a single
    // digit, so "2026-1-5" matches "yyyy-MM-dd".
    std::size_t run = 1;
    while (p + run < pattern.size() && pattern[p + run] == letter) ++run;
    bool ok = true;
    switch (letter) {
      case 'y':
        fields.twoDigitYear = run == 2;
        // The run is both minimum and maximum, so years need exactly that many digits.
        ok = readNumber(text, pos, static_cast<int>(run), static_cast<int>(run), fields.year);
        break;
      case 'M': ok = readNumber(text, pos, 1, 2, fields.month); break;
      case 'd': ok = readNumber(text, pos, 1, 2, fields.day); break;
      case 'H': ok = readNumber(text, pos, 1, 2, fields.hour); break;
      case 'm': ok = readNumber(text, pos, 1, 2, fields.minute); break;
      case 's': ok = readNumber(text, pos, 1, 2, fields.second); break;
      default:
        for (std::size_t i = 0; i < run; ++i) {
          if (pos >= text.size() || text[pos] != letter) return std::nullopt;
          ++pos;
        }
    }
    if (!ok) return std::nullopt;
    p += run;
  }
  // Leftover text is a mismatch. For "05-01-2026", the pattern "dd-MM-yy" reads the year as 20 and
  // leaves "26", so the text moves on to "dd-MM-yyyy".
  if (pos != text.size()) return std::nullopt;
  return fields;
}

// Two-digit years land in the hundred years that start 80 years before now.
int fullYear(const Fields& fields, const Calendar& calendar, Instant now) {
  const auto today = year_month_day{floor<days>(calendar.localTime(now))};
  const int windowStart = static_cast<int>(today.year()) - 80;
  // Puts the two digits into the century of the window's start. On June 15, 2026 the window starts
  // in 1946, so 50 gives 1950, while 30 gives 1930, which is too early and becomes 2030 below.
  int year = windowStart - windowStart % 100 + fields.year;
  const auto startMonthDay = std::pair{static_cast<unsigned>(today.month()),
                                       static_cast<unsigned>(today.day())};
  const auto monthDay =
      std::pair{static_cast<unsigned>(fields.month), static_cast<unsigned>(fields.day)};
  // In the starting year itself the month and day decide: with the same date, June 14 of year 46
  // becomes 2046 and June 15 stays 1946.
  if (year < windowStart || (year == windowStart && monthDay < startMonthDay)) year += 100;
  return year;
}

std::optional<Instant> patternDate(std::string_view text, Instant now) {
  // The separator decides the order of the parts: "03/04/2026" is March 4, while "03-04-2026" is
  // April 3.
  static constexpr std::array<std::string_view, 7> kPatterns{
      "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss", "MM/dd/yyyy",
      "MM/dd/yyyy HH:mm", "dd-MM-yy", "dd-MM-yyyy"};
  // Always the process's time zone as it is now, whatever calendar the caller holds.
  tzset();
  const Calendar local;
  for (const std::string_view pattern : kPatterns) {
    auto fields = match(pattern, text);
    if (!fields) continue;
    if (fields->twoDigitYear) fields->year = fullYear(*fields, local, now);
    // Month and day have at most two digits here, so they fit the small unsigned type that chrono
    // stores them in.
    const year_month_day ymd{year{fields->year}, month{static_cast<unsigned>(fields->month)},
                             day{static_cast<unsigned>(fields->day)}};
    // Unlike Calendar::date, nothing rolls over: February 31 or hour 24 rejects the pattern.
    if (!ymd.ok() || fields->hour > 23 || fields->minute > 59 || fields->second > 59) continue;
    const auto wall = local_days{ymd} + hours{fields->hour} + minutes{fields->minute} +
                      seconds{fields->second};
    return local.instant(Calendar::LocalTime{wall});
  }
  return std::nullopt;
}

}  // namespace

std::optional<Instant> parseUser(std::string_view text, Instant now, const Calendar& calendar) {
  // The trimmed text keeps its letter case for the later parsers; the lowercase copy serves only
  // the relative words.
  const std::string trimmedText = text::trimmed(text);
  const std::string lower = text::lowercased(trimmedText);
  if (lower == "today") return calendar.startOfDay(now);
  if (lower == "tomorrow") return calendar.startOfDay(now, 1);
  if (lower == "yesterday") return calendar.startOfDay(now, -1);
  if (lower == "now") return now;
  if (auto instant = parseInternetDateTime(trimmedText)) return instant;
  return patternDate(trimmedText, now);
}

std::string formatDisplay(Instant date, const Calendar& calendar) {
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto local = floor<minutes>(calendar.localTime(date));
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<minutes> time{local - day};
  const int hour = static_cast<int>(time.hours().count());
  // Hours 0 and 12 both show as 12, as midnight is 12 AM and noon 12 PM; 13 shows as 1.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{} {}, {} at {}:{:02} {}", kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()), hour12,
                     time.minutes().count(), hour < 12 ? "AM" : "PM");
}

}  // namespace tallybase::DateParsing
