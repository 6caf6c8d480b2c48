// edit: changes one reminder, chosen by index or identifier prefix.

#include "cli/command_helpers.hpp"
#include "cli/commands.hpp"
#include "cli/output_renderer.hpp"
#include "tallybase/id_resolver.hpp"
#include "tallybase/reminders_store.hpp"
#include "tallybase/tallybase_error.hpp"

namespace tallyknot {
namespace {

using flagwright::ArgumentDefinition;
using flagwright::FlagDefinition;
using flagwright::FlagwrightName;
using tallybase::TallybaseError;

// The change the options ask for, checked in the order the user learns about
// mistakes: due date, clear-due, priority, completion.
tallybase::ReminderUpdate readUpdate(const flagwright::ParsedValues& values,
                                     CommandContext& context) {
  tallybase::ReminderUpdate update;
  // Title, list and notes are taken as typed. An option that was not given leaves its field unset,
  // which means "keep the present value".
  update.title = option(values, "title");
  update.listName = option(values, "list");
  update.notes = option(values, "notes");
  if (const auto due = option(values, "due")) {
    update.dueDate = CommandHelpers::parseDueDate(*due, context.now(), context.calendar);
  }
  if (values.flags.count("clearDue")) {
    // Tests whether a due date change was already requested by --due, not whether the reminder has
    // a due date now.
    if (update.dueDate)
      throw TallybaseError::operationFailed("Use either --due or --clear-due, not both");
    // Sets the outer optional to hold an empty inner one, which means "remove the date". Assigning
    // std::nullopt would instead reset the outer one, and `edit 3 --clear-due` would then end in
    // "No changes specified".
    update.dueDate = std::optional<tallybase::Instant>{};
  }
  if (const auto priority = option(values, "priority")) {
    update.priority = CommandHelpers::parsePriority(*priority);
  }
  const bool complete = values.flags.count("complete") > 0;
  const bool incomplete = values.flags.count("incomplete") > 0;
  if (complete && incomplete) {
    throw TallybaseError::operationFailed("Use either --complete or --incomplete, not both");
  }
  // Once both flags together are ruled out, the value of complete alone decides: --complete stores
  // true, --incomplete stores false. With neither flag the field stays unset and completion is
  // left alone.
  if (complete || incomplete) update.isCompleted = complete;
  // Comparing with a default-built update covers every field at once, so the test needs no extra
  // line when the struct gains a compared field.
  if (update == tallybase::ReminderUpdate{})
    throw TallybaseError::operationFailed("No changes specified");
  return update;
}

// Looks up the reminder first and reads the options second, so an unknown identifier is reported
// before a bad date or priority. The store is changed only after both have succeeded, and the
// reminder printed is the one updateReminder returned.
void runEdit(const flagwright::ParsedValues& values, const RuntimeOptions& options,
             CommandContext& context) {
  if (values.positional.empty()) throw ParsedValuesError::missingArgument("id");
  const std::string& identifier = values.positional.front();

  tallybase::RemindersStore store{context.calendar};
  store.requestAccess();
  const auto resolved = tallybase::IDResolver::resolve({identifier}, store.reminders());
  // Keeps front() below from being called on an empty vector.
  if (resolved.empty()) throw TallybaseError::reminderNotFound(identifier);

  const tallybase::ReminderUpdate update = readUpdate(values, context);
  // Uses the identifier of the resolved item, not the typed text, which may be just an index or a
  // prefix.
  const auto edited = store.updateReminder(resolved.front().id, update);
  context.renderer().printReminder(edited, outputFormat(options));
}

}  // namespace

// The first string of each option and flag is the key readUpdate looks up, so the two must change
// together: "clearDue" is the key, --clear-due is what the user types. The signature does not
// express that --due excludes --clear-due or --complete excludes --incomplete; readUpdate enforces
// both. Note that -n means notes here, but dry run in complete and delete.
CommandSpec editCommandSpec() {
  return CommandSpec{
      "edit",
      "Edit a reminder",
      "Use an index or ID prefix from the show output.",
      detail::signatureWithRuntimeFlags(
          {ArgumentDefinition::make("id", "Index or ID prefix", false)},
          {detail::singleValueOption(
               "title", {FlagwrightName::short_("t"), FlagwrightName::long_("title")}, "New title"),
           detail::singleValueOption("list",
                                     {FlagwrightName::short_("l"), FlagwrightName::long_("list")},
                                     "Move to list"),
           detail::singleValueOption(
               "due", {FlagwrightName::short_("d"), FlagwrightName::long_("due")}, "Set due date"),
           detail::singleValueOption(
               "notes", {FlagwrightName::short_("n"), FlagwrightName::long_("notes")}, "Set notes"),
           detail::singleValueOption(
               "priority", {FlagwrightName::short_("p"), FlagwrightName::long_("priority")},
               "none|low|medium|high")},
          {FlagDefinition::make("clearDue", {FlagwrightName::long_("clear-due")}, "Clear due date"),
           FlagDefinition::make("complete", {FlagwrightName::long_("complete")}, "Mark completed"),
           FlagDefinition::make("incomplete", {FlagwrightName::long_("incomplete")},
                                "Mark incomplete")}),
      {"tallyknot edit 1 --title \"New title\"", "tallyknot edit 4A83 --due tomorrow",
       "tallyknot edit 2 --priority high --notes \"Call before noon\"",
       "tallyknot edit 3 --clear-due"},
      runEdit,
  };
}

}  // namespace tallyknot
