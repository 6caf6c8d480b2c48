// complete and delete: act on one or more reminders named by index or identifier
// prefix, after resolving every one of them.

#include <fmt/format.h>

#include <optional>
#include <set>

#include "cli/command_helpers.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/output_renderer.hpp"
#include "tallybase/id_resolver.hpp"
#include "tallybase/reminders_store.hpp"

namespace tallyknot {
namespace {

using flagwright::ArgumentDefinition;
using flagwright::FlagDefinition;
using flagwright::FlagwrightName;
using tallybase::ReminderItem;

// The shared start: the selection in input order (a reminder named twice is there
// twice). Nothing is changed when any identifier fails to resolve. A dry run
// prints the selection and ends here: nothing comes back to act on.
std::optional<std::vector<ReminderItem>> selectionToChange(const flagwright::ParsedValues& values,
                                                           const RuntimeOptions& options,
                                                           tallybase::RemindersStore& store,
                                                           OutputRenderer& output) {
  if (values.positional.empty()) throw ParsedValuesError::missingArgument("ids");
  store.requestAccess();
  auto selection = tallybase::IDResolver::resolve(values.positional, store.reminders());
  if (values.flags.count("dryRun")) {
    output.printReminders(selection, outputFormat(options));
    return std::nullopt;
  }
  return selection;
}

std::vector<std::string> identifiers(const std::vector<ReminderItem>& items) {
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const ReminderItem& item : items) ids.push_back(item.id);
  return ids;
}

void runComplete(const flagwright::ParsedValues& values, const RuntimeOptions& options,
                 CommandContext& context) {
  tallybase::RemindersStore store{context.calendar};
  OutputRenderer output = context.renderer();
  const auto selection = selectionToChange(values, options, store, output);
  if (!selection) return;
  output.printReminders(store.completeReminders(identifiers(*selection)), outputFormat(options));
}

void runDelete(const flagwright::ParsedValues& values, const RuntimeOptions& options,
               CommandContext& context) {
  tallybase::RemindersStore store{context.calendar};
  OutputRenderer output = context.renderer();
  const auto selection = selectionToChange(values, options, store, output);
  if (!selection) return;
  // A reminder named twice is deleted once: removing it a second time would fail
  // after the first removal and report an error for a deletion that happened.
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const ReminderItem& item : *selection) {
    if (seen.insert(item.id).second) ids.push_back(item.id);
  }
  const bool force = values.flags.count("force") > 0;
  if (detail::mayAsk(options, force, context) &&
      !Console::confirm(fmt::format("Delete {} reminder(s)?", ids.size()), false, context.input(),
                        context.output())) {
    return;
  }
  output.printDeleteResult(store.deleteReminders(ids), outputFormat(options));
}

FlagDefinition dryRunFlag() {
  return FlagDefinition::make("dryRun",
                              {FlagwrightName::short_("n"), FlagwrightName::long_("dry-run")},
                              "Preview without changes");
}

ArgumentDefinition idsArgument() {
  return ArgumentDefinition::make("ids", "Indexes or ID prefixes", true);
}

}  // namespace

CommandSpec completeCommandSpec() {
  return CommandSpec{
      "complete",
      "Mark reminders complete",
      "Use indexes or ID prefixes from show output.",
      detail::signatureWithRuntimeFlags({idsArgument()}, {}, {dryRunFlag()}),
      {"tallyknot complete 1", "tallyknot complete 1 2 3", "tallyknot complete 4A83"},
      runComplete,
  };
}

CommandSpec deleteCommandSpec() {
  return CommandSpec{
      "delete",
      "Delete reminders",
      "Use indexes or ID prefixes from show output.",
      detail::signatureWithRuntimeFlags(
          {idsArgument()}, {},
          {dryRunFlag(), FlagDefinition::make(
                             "force", {FlagwrightName::short_("f"), FlagwrightName::long_("force")},
                             "Skip confirmation")}),
      {"tallyknot delete 1", "tallyknot delete 4A83", "tallyknot delete 1 2 3 --force"},
      runDelete,
  };
}

}  // namespace tallyknot
