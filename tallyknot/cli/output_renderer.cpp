/*
 * Writes reminders, lists, authorization status and delete counts to one stream in the requested
 * format. Standard text is for people and passes titles and list names through shown; plain gives
 * TAB-separated raw values; JSON goes through printDocument. Quiet is reduced to a number or to
 * nothing, depending on the method. The switches have no default, so a new OutputFormat prints
 * nothing in a method until it gets a case there.
 */
#include "cli/output_renderer.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "cli/json_writer.hpp"
#include "cli/terminal_text.hpp"
#include "tallybase/date_parsing.hpp"
#include "tallybase/reminder_coding.hpp"
#include "tallybase/reminder_filtering.hpp"
#include "tallybase/text.hpp"

namespace tallyknot {
namespace {

using nlohmann::json;
using tallybase::ReminderItem;
using tallybase::ReminderPriority;

// Encodes the whole value before writing, so a bad string deep inside never leaves half a document
// on the stream. The failure line goes to the same stream instead, and the function returns
// normally.
void printDocument(std::ostream& out, const json& value) {
  std::string text;
  try {
    text = prettyJSON(value);
  } catch (const JSONEncodingError& error) {
    out << "Failed to encode JSON: " << error.what() << '\n';
    return;
  }
  out << text << '\n';
}

// The order here does not reach the output: json sorts its keys, giving id, overdueCount,
// reminderCount, title.
json summaryJSON(const ListSummary& summary) {
  return json{{"id", summary.id},
              {"title", summary.title},
              {"reminderCount", summary.reminderCount},
              {"overdueCount", summary.overdueCount}};
}

// Case-sensitive code-point order of the composed titles; equal titles keep
// their order.
std::vector<ListSummary> sortedByTitle(const std::vector<ListSummary>& summaries) {
  std::vector<std::pair<std::string, ListSummary>> keyed;
  keyed.reserve(summaries.size());
  for (const ListSummary& summary : summaries) {
    // The composed form is computed once per title and serves only as the sort key; the summary
    // keeps its title as stored. A precomposed "é" and "e" with a combining accent therefore sort
    // as equal.
    keyed.emplace_back(tallybase::text::nfc(summary.title), summary);
  }
  // Comparing UTF-8 bytes gives code-point order, so "Zoo" comes before "apple".
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ListSummary> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

}  // namespace

AuthorizationSummary AuthorizationSummary::of(tallybase::RemindersAuthorizationStatus status) {
  return AuthorizationSummary{std::string{tallybase::rawValue(status)},
                              tallybase::isAuthorized(status)};
}

// Parentheses matter: json{item} could wrap the reminder in an array.
void OutputRenderer::printJSON(const ReminderItem& item) { printDocument(out_, json(item)); }

void OutputRenderer::printJSON(const std::vector<ReminderItem>& items) {
  // Starts as an explicit array because a default json is null: no reminders must print [] and not
  // null. The items keep the caller's order, unlike in plain and standard output.
  json array = json::array();
  for (const ReminderItem& item : items) array.push_back(json(item));
  printDocument(out_, array);
}

void OutputRenderer::printJSON(const std::vector<ListSummary>& summaries) {
  json array = json::array();
  for (const ListSummary& summary : summaries) array.push_back(summaryJSON(summary));
  printDocument(out_, array);
}

void OutputRenderer::printJSON(const AuthorizationSummary& summary) {
  printDocument(out_, json{{"status", summary.status}, {"authorized", summary.authorized}});
}

// Six columns: identifier, list, completed as 1 or 0, priority, due date, title. A missing due
// date leaves its column empty between two TABs, so the title is still the sixth. Text is not
// passed through shown, even on a terminal.
std::string OutputRenderer::plainLine(const ReminderItem& item) {
  std::string line = item.id;
  line += '\t';
  line += item.listName;
  line += '\t';
  line += item.isCompleted ? "1" : "0";
  line += '\t';
  line += tallybase::rawValue(item.priority);
  line += '\t';
  if (item.dueDate) line += tallybase::formatISO8601Milliseconds(*item.dueDate);
  line += '\t';
  line += item.title;
  return line;
}

// Applies terminalText only when the output is a terminal; piped or redirected text stays
// unchanged.
std::string OutputRenderer::shown(const std::string& text) const {
  return toTerminal_ ? terminalText(text) : text;
}

std::string OutputRenderer::dueText(const ReminderItem& item) const {
  if (!item.dueDate) return "no due date";
  return tallybase::DateParsing::formatDisplay(*item.dueDate, calendar_);
}

// Prints a single reminder, as an object rather than an array in JSON. Quiet prints nothing here,
// whereas printReminders prints a count.
void OutputRenderer::printReminder(const ReminderItem& item, OutputFormat format) {
  switch (format) {
    case OutputFormat::standard:
      out_ << "\u2713 " << shown(item.title) << " [" << shown(item.listName) << "] \u2014 " << dueText(item)
           << '\n';
      return;
    case OutputFormat::plain:
      out_ << plainLine(item) << '\n';
      return;
    case OutputFormat::json:
      printJSON(item);
      return;
    case OutputFormat::quiet:
      return;
  }
}

void OutputRenderer::printRemindersPlain(const std::vector<ReminderItem>& items) {
  for (const ReminderItem& item : tallybase::ReminderFiltering::sort(items)) {
    out_ << plainLine(item) << '\n';
  }
}

// Numbers the reminders from 1 in sorted order. printRemindersPlain uses the same sort, so entry
// [3] here is the third reminder there. An empty selection gets a sentence here but no output at
// all in plain.
void OutputRenderer::printRemindersStandard(const std::vector<ReminderItem>& items) {
  const std::vector<ReminderItem> sorted = tallybase::ReminderFiltering::sort(items);
  if (sorted.empty()) {
    out_ << "No reminders found\n";
    return;
  }
  std::size_t position = 0;
  for (const ReminderItem& item : sorted) {
    out_ << '[' << ++position << "] [" << (item.isCompleted ? 'x' : ' ') << "] "
         << shown(item.title) << " [" << shown(item.listName) << "] \u2014 " << dueText(item);
    // Priority is mentioned only when one is set, which keeps ordinary lines short.
    if (item.priority != ReminderPriority::none) {
      out_ << " priority=" << tallybase::rawValue(item.priority);
    }
    out_ << '\n';
  }
}

// Columns are title, reminder count and overdue count; a zero overdue count is still written, so
// the number of columns is fixed.
void OutputRenderer::printListsPlain(const std::vector<ListSummary>& summaries) {
  for (const ListSummary& summary : sortedByTitle(summaries)) {
    out_ << summary.title << '\t' << summary.reminderCount << '\t' << summary.overdueCount << '\n';
  }
}

void OutputRenderer::printListsStandard(const std::vector<ListSummary>& summaries) {
  if (summaries.empty()) {
    out_ << "No reminder lists found\n";
    return;
  }
  for (const ListSummary& summary : sortedByTitle(summaries)) {
    out_ << shown(summary.title) << " \u2014 " << summary.reminderCount << " reminders";
    // The overdue part is left out at zero: 3 and 0 print "3 reminders", 3 and 1 print "3
    // reminders (1 overdue)".
    if (summary.overdueCount >= 1) out_ << " (" << summary.overdueCount << " overdue)";
    out_ << '\n';
  }
}

void OutputRenderer::printAuthorizationStatus(tallybase::RemindersAuthorizationStatus status,
                                              OutputFormat format) {
  switch (format) {
    case OutputFormat::standard:
      out_ << "Reminders access: " << tallybase::displayName(status) << '\n';
      return;
    case OutputFormat::plain:
      out_ << tallybase::rawValue(status) << '\n';
      return;
    case OutputFormat::json:
      printJSON(AuthorizationSummary::of(status));
      return;
    // Unlike in printReminder and printDeleteResult, quiet still answers here: 1 when authorized,
    // 0 when not.
    case OutputFormat::quiet:
      out_ << (tallybase::isAuthorized(status) ? "1" : "0") << '\n';
      return;
  }
}

// The count is whatever the caller passes. Plain prints the bare number, JSON an object with the
// key "deleted", and quiet nothing.
void OutputRenderer::printDeleteResult(long long count, OutputFormat format) {
  switch (format) {
    case OutputFormat::standard:
      out_ << "Deleted " << count << " reminder(s)\n";
      return;
    case OutputFormat::plain:
      out_ << count << '\n';
      return;
    case OutputFormat::json:
      printDocument(out_, json{{"deleted", count}});
      return;
    case OutputFormat::quiet:
      return;
  }
}

// Only the plain and standard paths sort. The JSON path keeps the given order, and quiet needs
// just the size.
void OutputRenderer::printReminders(const std::vector<ReminderItem>& items, OutputFormat format) {
  switch (format) {
    case OutputFormat::json:
      printJSON(items);
      return;
    case OutputFormat::plain:
      printRemindersPlain(items);
      return;
    case OutputFormat::quiet:
      printCount(items.size());
      return;
    case OutputFormat::standard:
      printRemindersStandard(items);
      return;
  }
}

void OutputRenderer::printCount(std::size_t count) { out_ << count << '\n'; }

}  // namespace tallyknot
