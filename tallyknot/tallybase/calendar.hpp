#pragma once
// The date system used for due dates, day boundaries and weeks: the process's time
// zone (TZ) and a first weekday.

#include <chrono>
#include <optional>
#include <string_view>

#include "tallybase/instant.hpp"

namespace tallybase {

// Parts of a date and time. Floating (no zone) unless `utc` is set, in which case
// the parts are UTC wall-clock parts.
struct DateComponents {
  std::optional<int> year, month, day, hour, minute, second;
  bool utc = false;

  bool operator==(const DateComponents&) const = default;
};

class Calendar {
 public:
  using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

  struct Interval {
    Instant start;
    Instant end;
  };

  // firstWeekday: 1 = Sunday ... 7 = Saturday; out-of-range values mean Sunday.
  explicit Calendar(int firstWeekday = 1);

  // The user's calendar: the process's time zone (re-read now) and the first weekday
  // of the locale named by LC_ALL, LC_TIME or LANG.
  static Calendar current();

  int firstWeekday() const { return firstWeekday_; }

  LocalTime localTime(Instant instant) const;
  // A wall-clock time that does not exist (a clock moved forward) moves forward by the
  // gap; one that occurs twice gives its first occurrence.
  Instant instant(LocalTime local) const;

  Instant startOfDay(Instant instant) const;
  // The start of the day `dayOffset` calendar days after the day holding `instant`.
  Instant startOfDay(Instant instant, int dayOffset) const;
  bool isDateInSameDay(Instant first, Instant second) const;
  // The week holding `instant`: from the start of its first weekday to the start of
  // the next week.
  Interval weekInterval(Instant instant) const;

  // No value when year, month or day is missing. Missing time parts count as zero.
  std::optional<Instant> date(const DateComponents& components) const;
  // Year, month, day, hour and minute of the local wall clock; seconds are dropped.
  DateComponents dueDateComponents(Instant instant) const;

 private:
  int firstWeekday_;
};

// The first weekday (1 = Sunday) of a POSIX locale name such as "de_DE.UTF-8";
// "C", "POSIX" and empty names give Sunday.
int firstWeekdayForLocale(std::string_view localeName);

}  // namespace tallybase
