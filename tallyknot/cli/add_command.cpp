// add: one new reminder, in a named list or in the default list.

#include <istream>
#include <ostream>

#include "cli/command_helpers.hpp"
#include "cli/commands.hpp"
#include "cli/output_renderer.hpp"
#include "tallybase/reminders_store.hpp"
#include "tallybase/tallybase_error.hpp"
#include "tallybase/text.hpp"

namespace tallyknot {
namespace {

using flagwright::ArgumentDefinition;
using flagwright::FlagwrightName;
using tallybase::TallybaseError;

// Asks for the title on the terminal. With --no-input, or when standard input is not a terminal,
// it fails at once, so a script never hangs waiting for an answer.
std::string promptForTitle(const RuntimeOptions& options, CommandContext& context) {
  if (options.noInput || !context.standardInputIsTerminal) {
    throw TallybaseError::operationFailed(
        "Missing title. Provide it as an argument or via --title.");
  }
  context.output() << "Title: ";
  // The prompt has no newline, so it is flushed explicitly to be visible before the read blocks.
  context.output().flush();
  std::string line;
  if (!std::getline(context.input(), line)) throw TallybaseError::operationFailed("Missing title.");
  std::string title = tallybase::text::trimmed(line);
  // End of input and a line of blanks both count as no title.
  if (title.empty()) throw TallybaseError::operationFailed("Missing title.");
  return title;
}

// Picks the title's source: the positional argument, then --title, then the prompt. Giving both of
// the first two is an error rather than a silent choice, which is why the option is looked up
// before the positional branch.
std::string readTitle(const flagwright::ParsedValues& values, const RuntimeOptions& options,
                      CommandContext& context) {
  const auto titleOption = option(values, "title");
  if (!values.positional.empty()) {
    if (titleOption) {
      throw TallybaseError::operationFailed("Provide title either as argument or via --title");
    }
    return values.positional.front();
  }
  if (titleOption) return *titleOption;
  return promptForTitle(options, context);
}

// Fills a draft from the parsed values, opens the store, creates the reminder and prints it.
// Failures are thrown and left to the caller to report.
void runAdd(const flagwright::ParsedValues& values, const RuntimeOptions& options,
            CommandContext& context) {
  // Everything the user typed is checked before the store is opened, so a mistake
  // never triggers the access prompt.
  tallybase::ReminderDraft draft;
  draft.title = readTitle(values, options, context);
  const auto listName = option(values, "list");
  draft.notes = option(values, "notes");
  if (const auto due = option(values, "due")) {
    // Relative dates such as "tomorrow" are resolved against the context's clock and calendar, so
    // a fixed clock gives repeatable results.
    draft.dueDate = CommandHelpers::parseDueDate(*due, context.now(), context.calendar);
  }
  if (const auto priority = option(values, "priority")) {
    draft.priority = CommandHelpers::parsePriority(*priority);
  }

  tallybase::RemindersStore store{context.calendar};
  // Access has to be requested before the store is asked to create anything.
  store.requestAccess();
  tallybase::ReminderItem created;
  if (listName) {
    created = store.createReminder(draft, *listName);
  } else if (auto inDefault = store.createReminderInDefaultList(draft)) {
    // The default list itself, not the first list that happens to share its title.
    created = std::move(*inDefault);
  } else {
    // Reached only when no list was named and the store returned no item for the default list.
    throw TallybaseError::operationFailed("No default list found. Specify --list.");
  }
  // Prints the item the store returned, not the draft, so the output shows what was created.
  context.renderer().printReminder(created, outputFormat(options));
}

}  // namespace

// The labels given here are the keys under which readTitle and runAdd look the values up; renaming
// one here alone would make its option read as absent.
CommandSpec addCommandSpec() {
  return CommandSpec{
      "add",
      "Add a reminder",
      "Provide a title as an argument or via --title.",
      detail::signatureWithRuntimeFlags(
          {ArgumentDefinition::make("title", "Reminder title", true)},
          {detail::singleValueOption("title", {FlagwrightName::long_("title")}, "Reminder title"),
           detail::singleValueOption(
               "list", {FlagwrightName::short_("l"), FlagwrightName::long_("list")}, "List name"),
           detail::singleValueOption(
               "due", {FlagwrightName::short_("d"), FlagwrightName::long_("due")}, "Due date"),
           detail::singleValueOption(
               "notes", {FlagwrightName::short_("n"), FlagwrightName::long_("notes")}, "Notes"),
           detail::singleValueOption(
               "priority", {FlagwrightName::short_("p"), FlagwrightName::long_("priority")},
               "none|low|medium|high")},
          {}),
      {"tallyknot add \"Buy milk\"",
       "tallyknot add --title \"Call mom\" --list Personal --due tomorrow",
       "tallyknot add \"Review docs\" --priority high"},
      runAdd,
  };
}

}  // namespace tallyknot
