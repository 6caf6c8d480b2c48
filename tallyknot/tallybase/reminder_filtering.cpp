/*
 * Turns a filter text into a ReminderFilter, picks the items it selects and puts items into
 * display order. The three functions share no state: the current time and the calendar come in as
 * arguments, so results depend only on the input. apply keeps the input order, so a caller that
 * wants display order has to call sort as well.
 */
#include "tallybase/reminder_filtering.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <utility>

#include "tallybase/date_parsing.hpp"
#include "tallybase/text.hpp"

namespace tallybase::ReminderFiltering {
namespace {

using Kind = ReminderFilter::Kind;

// Computed once per apply call, so that one selection judges its items against the same moment.
struct Boundaries {
  Instant startOfToday;
  Instant startOfTomorrow;
  Instant startOfDayAfter;
  Calendar::Interval week;
};

bool selects(const ReminderItem& item, const ReminderFilter& filter, const Boundaries& bounds,
             const Calendar& calendar) {
  // These two kinds are settled before the due date is looked at, because they also select undated
  // items. The kinds below need an open item with a due date.
  if (filter.kind == Kind::all) return true;
  if (filter.kind == Kind::completed) return item.isCompleted;
  if (item.isCompleted || !item.dueDate) return false;
  const Instant due = *item.dueDate;
  switch (filter.kind) {
    // There is no lower bound, so open items from earlier days count as today too.
    case Kind::today: return due < bounds.startOfTomorrow;
    case Kind::tomorrow: return bounds.startOfTomorrow <= due && due < bounds.startOfDayAfter;
    // Both ends are included: an item due exactly at week.end is selected.
    case Kind::week: return bounds.week.start <= due && due <= bounds.week.end;
    case Kind::overdue: return due < bounds.startOfToday;
    case Kind::upcoming: return true;
    case Kind::date: return calendar.isDateInSameDay(due, filter.date);
    // Already answered above; listed so that the switch names each kind.
    case Kind::completed:
    case Kind::all: break;
  }
  return false;
}

}  // namespace

std::optional<ReminderFilter> parse(std::string_view text, Instant now, const Calendar& calendar) {
  static const std::array<std::pair<std::string_view, Kind>, 15> kWords{{
      {"today", Kind::today},       {"tday", Kind::today},         {"tomorrow", Kind::tomorrow},
      {"t", Kind::tomorrow},        {"week", Kind::week},          {"w", Kind::week},
      {"overdue", Kind::overdue},   {"o", Kind::overdue},          {"upcoming", Kind::upcoming},
      {"u", Kind::upcoming},        {"completed", Kind::completed}, {"done", Kind::completed},
      {"c", Kind::completed},       {"all", Kind::all},            {"a", Kind::all},
  }};
  const std::string word = text::lowercased(text::trimmed(text));
  // Words are tried before dates, so a word in the table never reaches the date parser.
  for (const auto& [name, kind] : kWords) {
    if (word == name) return ReminderFilter::of(kind);
  }
  if (const auto date = DateParsing::parseUser(word, now, calendar)) {
    return ReminderFilter::onDate(*date);
  }
  return std::nullopt;
}

std::vector<ReminderItem> apply(const std::vector<ReminderItem>& items, const ReminderFilter& filter,
                                Instant now, const Calendar& calendar) {
  const Boundaries bounds{calendar.startOfDay(now), calendar.startOfDay(now, 1),
                          calendar.startOfDay(now, 2), calendar.weekInterval(now)};
  std::vector<ReminderItem> selected;
  for (const ReminderItem& item : items) {
    if (selects(item, filter, bounds, calendar)) selected.push_back(item);
  }
  return selected;
}

std::vector<ReminderItem> sort(std::vector<ReminderItem> items) {
  // Composed titles once per item rather than once per comparison.
  std::vector<std::string> titles;
  titles.reserve(items.size());
  for (const ReminderItem& item : items) titles.push_back(text::nfc(item.title));
  // Sorts indices rather than items, which keeps titles[i] paired with items[i] while the order
  // changes.
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& dueA = items[a].dueDate;
    const auto& dueB = items[b].dueDate;
    // When just one of the two has a due date, that one comes first. Two undated items, or two
    // with equal dates, fall through to the titles.
    if (dueA.has_value() != dueB.has_value()) return dueA.has_value();
    if (dueA && *dueA != *dueB) return *dueA < *dueB;
    // UTF-8 byte order is code point order.
    return titles[a] < titles[b];
  });
  std::vector<ReminderItem> sorted;
  sorted.reserve(items.size());
  // Each index occurs once in order, so no item is moved from twice.
  for (const std::size_t index : order) sorted.push_back(std::move(items[index]));
  return sorted;
}

}  // namespace tallybase::ReminderFiltering
