// Typed dates, the display form, and the calendar's day and week arithmetic.

#include <gtest/gtest.h>

#include "tallybase/calendar.hpp"
#include "tallybase/date_parsing.hpp"
#include "tallybase/instant.hpp"
#include "test_support.hpp"

namespace tallybase {
namespace {

using namespace std::chrono_literals;
using testing::local;
using testing::ScopedTimeZone;
using testing::utc;

TEST(DateParsing, AcceptedTexts) {
  const ScopedTimeZone zone{"Europe/Berlin"};
  const Calendar calendar;
  // The fraction shows which texts keep the time of day: "NOW" must return all of it, while
  // "today" falls back to midnight.
  const Instant now = local(2026, 1, 4, 10, 15, 30) + 250ms;
  // The separator decides the field order: 01/04/2026 is month first and 04-01-2026 is day first,
  // and both give January 4. Two-digit years are placed around the current time: seen from 2026,
  // 45 becomes 2045 but 50 becomes 1950.
  const struct {
    const char* text;
    Instant expected;
  } cases[] = {
      {" Tomorrow\n", local(2026, 1, 5)},
      {"NOW", now},
      {"today", local(2026, 1, 4)},
      {"yesterday", local(2026, 1, 3)},
      {"2026-01-04", local(2026, 1, 4)},
      {"2026-01-04 14:30", local(2026, 1, 4, 14, 30)},
      {"2026-01-04 14:30:15", local(2026, 1, 4, 14, 30, 15)},
      {"2026-01-04T14:30:00Z", utc(2026, 1, 4, 14, 30)},
      {"2026-01-04T14:30:00.250Z", utc(2026, 1, 4, 14, 30) + 250ms},
      {"2026-01-04T14:30:00+02:00", utc(2026, 1, 4, 12, 30)},
      {"2026-01-04t14:30:00z", utc(2026, 1, 4, 14, 30)},
      {"01/04/2026", local(2026, 1, 4)},
      {"1/4/2026 9:05", local(2026, 1, 4, 9, 5)},
      {"04-01-2026", local(2026, 1, 4)},
      {"04-01-26", local(2026, 1, 4)},
      {"04-01-50", local(1950, 1, 4)},
      {"04-01-45", local(2045, 1, 4)},
  };
  for (const auto& c : cases) {
    // The text is streamed into each check because all rows share these lines, and ASSERT stops
    // before an empty result is dereferenced.
    const auto parsed = DateParsing::parseUser(c.text, now, calendar);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(DateParsing, RefusedTexts) {
  const Calendar calendar;
  const Instant now = utc(2026, 1, 4, 10);
  // The near misses matter most here: a T form without a zone, an offset without its colon, hour
  // 24, and days the month lacks, such as April 31, which must not roll over into May 1.
  for (const char* text : {"", "  ", "2026-01-04T14:30", "next week", "tomorrow 9am",
                           "2026-02-30", "2026-01-04 24:00", "2026-01-04T14:30:00+0200",
                           "2026-1-4x", "20260104", "4/31/2026"}) {
    EXPECT_FALSE(DateParsing::parseUser(text, now, calendar).has_value()) << text;
  }
}

TEST(DateParsing, YesterdayIsThePreviousCalendarDayNotTwentyFourHoursBack) {
  // 2026-03-29 has 23 hours in Berlin.
  const ScopedTimeZone zone{"Europe/Berlin"};
  const Calendar calendar;
  // Twenty-four hours before 00:30 on March 30 is 23:30 on March 28, because the day between is an
  // hour short. Subtracting hours would therefore land on the wrong day.
  const Instant now = local(2026, 3, 30, 0, 30);
  EXPECT_EQ(DateParsing::parseUser("yesterday", now, calendar), local(2026, 3, 29));
  // Midnight on March 29 still comes before the clock change, at UTC+1, hence 23:00 UTC on the
  // 28th.
  EXPECT_EQ(DateParsing::parseUser("tomorrow", local(2026, 3, 28, 12), calendar),
            utc(2026, 3, 28, 23));
}

TEST(DateParsing, PatternsUseTheProcessTimeZoneAndSkipClockGaps) {
  // This calendar is made before either zone is set and serves both, so the zone has to be looked
  // up when a text is parsed, not when the calendar is built.
  const Calendar calendar;
  const Instant now = utc(2026, 1, 4);
  {
    const ScopedTimeZone zone{"America/New_York"};
    EXPECT_EQ(DateParsing::parseUser("2026-01-04 09:00", now, calendar), utc(2026, 1, 4, 14));
  }
  const ScopedTimeZone zone{"Europe/Berlin"};
  EXPECT_EQ(DateParsing::parseUser("2026-01-04 09:00", now, calendar), utc(2026, 1, 4, 8));
  // 02:30 does not exist on 2026-03-29: it reads as 03:30 summer time.
  EXPECT_EQ(DateParsing::parseUser("2026-03-29 02:30", now, calendar), utc(2026, 3, 29, 1, 30));
  // 02:30 happens twice on 2026-10-25: the first one counts.
  EXPECT_EQ(DateParsing::parseUser("2026-10-25 02:30", now, calendar), utc(2026, 10, 25, 0, 30));
}

TEST(DateParsing, FormatDisplay) {
  const ScopedTimeZone zone{"Europe/Berlin"};
  const Calendar calendar;
  // Seconds are cut, not rounded: 9:00:59 still shows as 9:00.
  EXPECT_EQ(DateParsing::formatDisplay(local(2026, 1, 5, 9, 0, 59), calendar),
            "Jan 5, 2026 at 9:00 AM");
  // 11:05 UTC is 12:05 in Berlin; noon reads as 12 PM, and the case below shows midnight as 12 AM.
  EXPECT_EQ(DateParsing::formatDisplay(utc(2026, 12, 24, 11, 5), calendar),
            "Dec 24, 2026 at 12:05 PM");
  EXPECT_EQ(DateParsing::formatDisplay(local(2026, 7, 1, 0, 7), calendar),
            "Jul 1, 2026 at 12:07 AM");
}

TEST(Calendar, StartOfDayWhenMidnightDoesNotExist) {
  // Sao Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04.
  const ScopedTimeZone zone{"America/Sao_Paulo"};
  const Calendar calendar;
  // The day starts at 01:00 local time, which is UTC-2 after the change and so 03:00 UTC. The next
  // check reaches the same start from the day before, through the day offset of 1.
  EXPECT_EQ(calendar.startOfDay(utc(2018, 11, 4, 15)), utc(2018, 11, 4, 3));
  EXPECT_EQ(calendar.startOfDay(utc(2018, 11, 3, 15), 1), utc(2018, 11, 4, 3));
}

TEST(Calendar, WeekStartsOnTheFirstWeekday) {
  const ScopedTimeZone zone{"Europe/Berlin"};
  // January 4, 2026 is a Sunday, so it opens the week when the first weekday is 1 and closes it
  // when that is 2.
  const Instant sunday = local(2026, 1, 4, 15);
  const auto sundayFirst = Calendar{1}.weekInterval(sunday);
  EXPECT_EQ(sundayFirst.start, local(2026, 1, 4));
  EXPECT_EQ(sundayFirst.end, local(2026, 1, 11));
  const auto mondayFirst = Calendar{2}.weekInterval(sunday);
  EXPECT_EQ(mondayFirst.start, local(2025, 12, 29));
  EXPECT_EQ(mondayFirst.end, local(2026, 1, 5));
}

TEST(Calendar, FirstWeekdayFromLocaleNames) {
  const struct {
    const char* locale;
    int first;
  } cases[] = {{"en_US.UTF-8", 1}, {"de_DE.UTF-8", 2}, {"en_GB", 2}, {"C", 1},
               {"POSIX", 1}, {"C.UTF-8", 1}, {"", 1}};
  // The territory decides, not the language: en_US gives Sunday (1) and en_GB Monday (2), with or
  // without an encoding suffix.
  for (const auto& c : cases) EXPECT_EQ(firstWeekdayForLocale(c.locale), c.first) << c.locale;
}

TEST(Calendar, DueComponentsDropSecondsAndRoundTrip) {
  const ScopedTimeZone zone{"Europe/Berlin"};
  const Calendar calendar;
  const DateComponents components = calendar.dueDateComponents(local(2026, 1, 4, 9, 30, 45));
  // The seconds are absent rather than zero, and the last member tells UTC components (true) from
  // local ones (false), as the two conversions below show.
  EXPECT_EQ(components, (DateComponents{2026, 1, 4, 9, 30, std::nullopt, false}));
  EXPECT_EQ(calendar.date(components), local(2026, 1, 4, 9, 30));
  EXPECT_EQ(calendar.date(DateComponents{2026, 1, 4, 9, 30, 0, true}), utc(2026, 1, 4, 9, 30));
  // Without a month there is no date, even though year and day are given.
  EXPECT_FALSE(calendar.date(DateComponents{2026, std::nullopt, 4}).has_value());
}

TEST(Instant, IsoTexts) {
  // One microsecond short of the next second: both forms must cut, since rounding would show
  // 09:00:01.
  const Instant instant = utc(2026, 1, 4, 9, 0, 0) + 999999us;
  EXPECT_EQ(formatISO8601(instant), "2026-01-04T09:00:00Z");
  EXPECT_EQ(formatISO8601Milliseconds(instant), "2026-01-04T09:00:00.999Z");
  EXPECT_EQ(formatISO8601Milliseconds(utc(2026, 1, 4, 9)), "2026-01-04T09:00:00.000Z");
  // Before 1970 the count is negative, so cutting has to go down: half a second before the epoch
  // is still 23:59:59, where cutting toward zero would give 1970-01-01T00:00:00Z.
  EXPECT_EQ(formatISO8601(utc(1969, 12, 31, 23, 59, 59) + 500ms), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tallybase
