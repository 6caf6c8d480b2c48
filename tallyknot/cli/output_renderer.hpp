#pragma once
// All regular output of the tool, in its standard, plain and JSON forms. Writes
// only to the given stream, one "\n" after each line, and never fails.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/runtime_options.hpp"
#include "tallybase/authorization.hpp"
#include "tallybase/calendar.hpp"
#include "tallybase/reminder_records.hpp"

namespace tallyknot {

// One line of the list overview.
struct ListSummary {
  std::string id;
  std::string title;
  long long reminderCount = 0;  // open reminders
  long long overdueCount = 0;   // open reminders due before the start of today

  bool operator==(const ListSummary&) const = default;
};

struct AuthorizationSummary {
  std::string status;  // the raw text, "full-access" ...
  bool authorized = false;

  static AuthorizationSummary of(tallybase::RemindersAuthorizationStatus status);

  bool operator==(const AuthorizationSummary&) const = default;
};

class OutputRenderer {
 public:
  // `calendar` gives the time zone of due dates in the standard form. On a
  // terminal the standard form shows texts through terminalText, so a title
  // cannot drive the terminal.
  OutputRenderer(std::ostream& out, const tallybase::Calendar& calendar, bool toTerminal = false)
      : out_(out), calendar_(calendar), toTerminal_(toTerminal) {}

  // Pretty JSON with one line end; arrays keep the order given.
  void printJSON(const tallybase::ReminderItem& item);
  void printJSON(const std::vector<tallybase::ReminderItem>& items);
  void printJSON(const std::vector<ListSummary>& summaries);
  void printJSON(const AuthorizationSummary& summary);

  // id, list, 1/0, priority, due (UTC, milliseconds) or empty, title; TAB-separated.
  static std::string plainLine(const tallybase::ReminderItem& item);

  void printReminder(const tallybase::ReminderItem& item, OutputFormat format);
  // Both sort into display order first.
  void printRemindersPlain(const std::vector<tallybase::ReminderItem>& items);
  void printRemindersStandard(const std::vector<tallybase::ReminderItem>& items);
  // Both sort by title first.
  void printListsPlain(const std::vector<ListSummary>& summaries);
  void printListsStandard(const std::vector<ListSummary>& summaries);
  void printAuthorizationStatus(tallybase::RemindersAuthorizationStatus status,
                                OutputFormat format);
  void printDeleteResult(long long count, OutputFormat format);

  // A selection of reminders as show prints it: the JSON array in the order given,
  // plain and standard lines in display order, or the count alone.
  void printReminders(const std::vector<tallybase::ReminderItem>& items, OutputFormat format);
  // A number alone on its line.
  void printCount(std::size_t count);

 private:
  std::string dueText(const tallybase::ReminderItem& item) const;
  // A text of the standard form as it is shown.
  std::string shown(const std::string& text) const;

  std::ostream& out_;
  const tallybase::Calendar& calendar_;
  bool toTerminal_;
};

}  // namespace tallyknot
