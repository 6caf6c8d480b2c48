// show: the reminders that match one date filter, optionally of one list.

#include <fmt/format.h>

#include "cli/command_helpers.hpp"
#include "cli/commands.hpp"
#include "cli/output_renderer.hpp"
#include "tallybase/reminder_filtering.hpp"
#include "tallybase/reminders_store.hpp"
#include "tallybase/tallybase_error.hpp"

namespace tallyknot {
namespace {

using flagwright::ArgumentDefinition;
using flagwright::FlagwrightName;
using tallybase::ReminderFilter;

// The list name narrows what the store reads, the filter then narrows that result, and the
// renderer prints it in the form the switches choose.
void runShow(const flagwright::ParsedValues& values, const RuntimeOptions& options,
             CommandContext& context) {
  // The key must equal the label given to singleValueOption in the spec below, since parsed
  // options are stored by label and not by the name typed.
  const auto listName = option(values, "list");
  // Stays in force when no filter word is given.
  ReminderFilter filter = ReminderFilter::of(ReminderFilter::Kind::today);
  // Only the first positional word is read here: for "show overdue" it is "overdue".
  if (!values.positional.empty()) {
    const std::string& word = values.positional.front();
    // Checked before the store is opened, so a typo never triggers the access prompt.
    const auto parsed = tallybase::ReminderFiltering::parse(word, context.now(), context.calendar);
    if (!parsed) {
      throw tallybase::TallybaseError::operationFailed(fmt::format("Unknown filter: \"{}\"", word));
    }
    filter = *parsed;
  }

  tallybase::RemindersStore store{context.calendar};
  store.requestAccess();
  const auto reminders = store.reminders(listName);
  // Uses the same calendar as the parse above, so a date word is read and matched in one time
  // zone.
  const auto selected =
      tallybase::ReminderFiltering::apply(reminders, filter, context.now(), context.calendar);
  context.renderer().printReminders(selected, outputFormat(options));
}

}  // namespace

// The true marks the filter as optional for help output; the default itself comes from the
// emptiness test in runShow.
CommandSpec showCommandSpec() {
  return CommandSpec{
      "show",
      "Show reminders",
      "Filters: today, tomorrow, week, overdue, upcoming, completed, all, or a date string.",
      detail::signatureWithRuntimeFlags(
          {ArgumentDefinition::make(
              "filter", "today|tomorrow|week|overdue|upcoming|completed|all|<date>", true)},
          {detail::singleValueOption("list",
                                     {FlagwrightName::short_("l"), FlagwrightName::long_("list")},
                                     "Limit to a specific list")},
          {}),
      {"tallyknot", "tallyknot today", "tallyknot show overdue", "tallyknot show 2026-01-04",
       "tallyknot show --list Work"},
      runShow,
  };
}

}  // namespace tallyknot
