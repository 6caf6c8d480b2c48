// Show filters around the day and week boundaries, and the display order.

#include <gtest/gtest.h>

#include <map>

#include "tallybase/reminder_filtering.hpp"
#include "test_support.hpp"

namespace tallybase {
namespace {

using Kind = ReminderFilter::Kind;
using testing::local;
using testing::ScopedTimeZone;

ReminderItem item(std::string id, std::optional<Instant> due, bool completed = false,
                  std::string title = "") {
  ReminderItem result;
  result.id = std::move(id);
  result.title = title.empty() ? result.id : std::move(title);
  result.dueDate = due;
  result.isCompleted = completed;
  return result;
}

std::string ids(const std::vector<ReminderItem>& items) {
  std::string out;
  for (const ReminderItem& i : items) out += i.id;
  return out;
}

class ReminderFilteringTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"Europe/Berlin"};
  Calendar calendar_{2};  // weeks start on Monday: 2026-01-05 to 2026-01-12
  Instant now_ = local(2026, 1, 7, 10);  // a Wednesday
};

TEST_F(ReminderFilteringTest, EveryFilterAroundTheBoundaries) {
  const std::vector<ReminderItem> items{
      item("A", local(2025, 12, 30, 9)),        // last week
      item("B", local(2026, 1, 7, 8)),          // earlier today
      item("C", local(2026, 1, 7, 23)),         // later today
      item("D", local(2026, 1, 7, 12), true),   // completed, due today
      item("E", std::nullopt),                  // open, no due date
      item("F", local(2026, 1, 8)),             // exactly the start of tomorrow
      item("G", local(2026, 1, 9)),             // exactly the start of the day after
      item("H", local(2026, 1, 12)),            // exactly the start of next week
      item("I", local(2026, 1, 6, 12)),         // yesterday
      item("J", std::nullopt, true),            // completed, no due date
      item("K", local(2026, 1, 20)),            // later
  };
  const std::map<Kind, std::string> expected{
      {Kind::today, "ABCI"},     {Kind::tomorrow, "F"},  {Kind::week, "BCFGHI"},
      {Kind::overdue, "AI"},     {Kind::upcoming, "ABCFGHIK"},
      {Kind::completed, "DJ"},   {Kind::all, "ABCDEFGHIJK"},
  };
  for (const auto& [kind, want] : expected) {
    EXPECT_EQ(ids(ReminderFiltering::apply(items, ReminderFilter::of(kind), now_, calendar_)), want)
        << static_cast<int>(kind);
  }
  EXPECT_EQ(ids(ReminderFiltering::apply(items, ReminderFilter::onDate(local(2026, 1, 8, 15)), now_,
                                         calendar_)),
            "F");
}

TEST_F(ReminderFilteringTest, ParsesWordsAndDates) {
  const struct {
    const char* text;
    std::optional<ReminderFilter> expected;
  } cases[] = {
      {"W", ReminderFilter::of(Kind::week)},
      {"Done", ReminderFilter::of(Kind::completed)},
      {"  today \n", ReminderFilter::of(Kind::today)},
      {"tday", ReminderFilter::of(Kind::today)},
      {"t", ReminderFilter::of(Kind::tomorrow)},
      {"O", ReminderFilter::of(Kind::overdue)},
      {"u", ReminderFilter::of(Kind::upcoming)},
      {"a", ReminderFilter::of(Kind::all)},
      {"2026-01-04", ReminderFilter::onDate(local(2026, 1, 4))},
      {"2026-01-04T09:00:00Z", ReminderFilter::onDate(testing::utc(2026, 1, 4, 9))},
      {"Yesterday", ReminderFilter::onDate(local(2026, 1, 6))},
      {"someday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReminderFiltering::parse(c.text, now_, calendar_), c.expected) << c.text;
  }
}

TEST(ReminderSort, DueFirstThenTitleByCodePoints) {
  const ScopedTimeZone zone{"UTC"};
  const std::vector<ReminderItem> items{
      item("1", local(2026, 1, 4, 10), false, "b"), item("2", std::nullopt, false, "a"),
      item("3", local(2026, 1, 4, 9), false, "c"), item("4", std::nullopt, false, "B")};
  EXPECT_EQ(ids(ReminderFiltering::sort(items)), "3142");  // c, b, B, a
}

TEST(ReminderSort, StableForEqualKeysAndComparesComposedTitles) {
  const Instant due = testing::utc(2026, 1, 4, 9);
  EXPECT_EQ(ids(ReminderFiltering::sort({item("1", due, false, "same"),
                                         item("2", due, false, "same"),
                                         item("3", due, false, "same")})),
            "123");
  // "e" + combining acute composes to U+00E9, which sorts after "f"; the raw bytes
  // would put it first.
  EXPECT_EQ(ids(ReminderFiltering::sort({item("1", std::nullopt, false, "e\xCC\x81"),
                                         item("2", std::nullopt, false, "f")})),
            "21");
}

}  // namespace
}  // namespace tallybase
