// list: every list with its counts, or one list's reminders; creates, renames and
// deletes lists.

#include <fmt/format.h>

#include <map>
#include <ostream>

#include "cli/command_helpers.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/output_renderer.hpp"
#include "tallybase/reminders_store.hpp"

namespace tallyknot {
namespace {

using flagwright::ArgumentDefinition;
using flagwright::FlagDefinition;
using flagwright::FlagwrightName;
using tallybase::RemindersStore;

// Tallies for one list. Overdue reminders are counted in open as well, and completed ones in
// neither.
struct Counts {
  long long open = 0;
  long long overdue = 0;
};

// Makes one pass over the reminders to count per list, then one over the lists to attach the
// counts. Counts are keyed by list identifier, so two lists with the same title stay apart.
void printOverview(RemindersStore& store, OutputFormat format, CommandContext& context) {
  const auto lists = store.lists();
  const auto reminders = store.reminders();
  const auto startOfToday = context.calendar.startOfDay(context.now());

  std::map<std::string, Counts> counts;
  for (const auto& item : reminders) {
    if (item.isCompleted) continue;
    Counts& count = counts[item.listID];
    ++count.open;
    // Compared with the start of today, not with the present moment: a reminder due at 09:00 today
    // is not overdue at 17:00, but one due at 23:59 yesterday is.
    if (item.dueDate && *item.dueDate < startOfToday) ++count.overdue;
  }
  std::vector<ListSummary> summaries;
  for (const auto& list : lists) {
    // A list with no open reminders has no entry in the map and gets zeros, so it is still shown.
    const Counts count = counts.count(list.id) ? counts[list.id] : Counts{};
    summaries.push_back(ListSummary{list.id, list.title, count.open, count.overdue});
  }

  OutputRenderer output = context.renderer();
  // The summaries are handed over in store order; the plain and standard printers sort them by
  // title, the JSON one does not. Quiet prints the number of lists, not of reminders.
  switch (format) {
    case OutputFormat::json:
      output.printJSON(summaries);
      return;
    case OutputFormat::plain:
      output.printListsPlain(summaries);
      return;
    case OutputFormat::quiet:
      output.printCount(summaries.size());
      return;
    case OutputFormat::standard:
      output.printListsStandard(summaries);
      return;
  }
}

// Asks first when mayAsk allows it; otherwise it deletes without a question. The default answer is
// no, so an empty line or end of input leaves the list in place. The message is printed after the
// store call, so it does not appear when that call throws.
void deleteList(RemindersStore& store, const std::string& name, bool force,
                const RuntimeOptions& options, CommandContext& context) {
  if (detail::mayAsk(options, force, context) &&
      !Console::confirm(fmt::format("Delete list \"{}\"?", context.shownOnOutput(name)), false,
                        context.input(), context.output())) {
    return;
  }
  // The store gets the name as typed; shownOnOutput is applied only to the text of the question
  // and the message.
  store.deleteList(name);
  if (outputFormat(options) == OutputFormat::standard) {
    context.output() << fmt::format("Deleted list \"{}\"\n", context.shownOnOutput(name));
  }
}

// JSON output is an array with one summary, the same shape as the overview, with both counts
// written as zero. Plain and quiet print nothing. The title shown comes from the list the store
// returned, not from the typed name.
void createList(RemindersStore& store, const std::string& name, OutputFormat format,
                CommandContext& context) {
  const auto list = store.createList(name);
  if (format == OutputFormat::json) {
    context.renderer().printJSON(std::vector<ListSummary>{ListSummary{list.id, list.title, 0, 0}});
  } else if (format == OutputFormat::standard) {
    context.output() << fmt::format("Created list \"{}\"\n", context.shownOnOutput(list.title));
  }
}

// The order of the branches settles conflicting options. Without a name the overview is printed
// and the options for change are not acted on. With a name, delete wins over rename and rename
// over create, so `list Work --delete --rename Office` deletes Work. A name alone prints that
// list's reminders.
void runList(const flagwright::ParsedValues& values, const RuntimeOptions& options,
             CommandContext& context) {
  // Only the first positional is used.
  const std::optional<std::string> name =
      values.positional.empty() ? std::nullopt : std::optional{values.positional.front()};
  const auto renameTo = option(values, "rename");
  const bool remove = values.flags.count("delete") > 0;
  const bool create = values.flags.count("create") > 0;
  const bool force = values.flags.count("force") > 0;
  const OutputFormat format = outputFormat(options);

  RemindersStore store{context.calendar};
  store.requestAccess();
  if (!name) {
    printOverview(store, format, context);
  } else if (remove) {
    deleteList(store, *name, force, options, context);
  } else if (renameTo) {
    store.renameList(*name, *renameTo);
    // Rename reports its success in the standard format only; in the others a finished rename is
    // silent.
    if (format == OutputFormat::standard) {
      context.output() << fmt::format("Renamed list \"{}\" to \"{}\"\n", context.shownOnOutput(*name),
                                      context.shownOnOutput(*renameTo));
    }
  } else if (create) {
    createList(store, *name, format, context);
  } else {
    context.renderer().printReminders(store.reminders(*name), format);
  }
}

}  // namespace

// The name must stay optional, since its absence is what selects the overview in runList. The keys
// "rename", "delete", "create" and "force" are the ones runList looks up.
CommandSpec listCommandSpec() {
  return CommandSpec{
      "list",
      "List reminder lists or show list contents",
      "Without a name, shows all lists. With a name, shows reminders in that list.",
      detail::signatureWithRuntimeFlags(
          {ArgumentDefinition::make("name", "List name", true)},
          {detail::singleValueOption("rename",
                                     {FlagwrightName::short_("r"), FlagwrightName::long_("rename")},
                                     "Rename the list")},
          {FlagDefinition::make("delete",
                                {FlagwrightName::short_("d"), FlagwrightName::long_("delete")},
                                "Delete the list"),
           FlagDefinition::make("create", {FlagwrightName::long_("create")},
                                "Create list if missing"),
           FlagDefinition::make("force",
                                {FlagwrightName::short_("f"), FlagwrightName::long_("force")},
                                "Skip confirmation prompts")}),
      {"tallyknot list", "tallyknot list Work", "tallyknot list Work --rename Office",
       "tallyknot list Work --delete", "tallyknot list Projects --create"},
      runList,
  };
}

}  // namespace tallyknot
