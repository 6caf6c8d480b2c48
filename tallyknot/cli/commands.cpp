/*
 * Assembles the command table and holds what several commands share: advice on missing reminders
 * access, builders for signatures and options, and the rule for asking before a destructive step.
 * The router builds its parser and help from the table, so a command not listed here cannot be
 * run.
 */
#include "cli/commands.hpp"

namespace tallyknot {

using tallybase::RemindersAuthorizationStatus;

std::vector<CommandSpec> commandTable() {
  return {showCommandSpec(),     listCommandSpec(),   addCommandSpec(),    editCommandSpec(),
          completeCommandSpec(), deleteCommandSpec(), statusCommandSpec(), authorizeCommandSpec()};
}

// The lines depend on what the user can still do: an undecided status can trigger the system
// prompt, while a refused or write-only one has to be changed in System Settings.
std::vector<std::string> PermissionsHelp::guidanceLines(RemindersAuthorizationStatus status) {
  static const std::string kOverSsh =
      "If running over SSH, grant access on the Mac that runs the command.";
  switch (status) {
    case RemindersAuthorizationStatus::notDetermined:
      return {"Run `tallyknot authorize` to trigger the system prompt.",
              "If needed, open System Settings > Privacy & Security > Reminders and allow "
              "Terminal (or tallyknot)."};
    case RemindersAuthorizationStatus::restricted:
    case RemindersAuthorizationStatus::denied:
      return {
          "Grant access in System Settings > Privacy & Security > Reminders for Terminal (or "
          "tallyknot).",
          kOverSsh};
    case RemindersAuthorizationStatus::writeOnly:
      return {"Switch to Full Access in System Settings > Privacy & Security > Reminders.",
              kOverSsh};
    case RemindersAuthorizationStatus::fullAccess:
      break;
  }
  // Full access leaves the switch and needs no advice.
  return {};
}

namespace detail {

flagwright::CommandSignature signatureWithRuntimeFlags(
    std::vector<flagwright::ArgumentDefinition> arguments,
    std::vector<flagwright::OptionDefinition> options,
    std::vector<flagwright::FlagDefinition> flags) {
  // Appended last, so a command's own flags keep their place ahead of the shared ones.
  for (auto& flag : CommandSignatures::runtimeFlags()) flags.push_back(std::move(flag));
  return flagwright::CommandSignature{
      std::move(arguments), std::move(options), std::move(flags), {}};
}

flagwright::OptionDefinition singleValueOption(std::string label,
                                               std::vector<flagwright::FlagwrightName> names,
                                               std::string help) {
  return flagwright::OptionDefinition::make(std::move(label), std::move(names), std::move(help),
                                            flagwright::OptionParsingStrategy::singleValue);
}

bool mayAsk(const RuntimeOptions& options, bool force, const CommandContext& context) {
  // All three must hold; piped input alone is enough to rule out a question.
  return !force && !options.noInput && context.standardInputIsTerminal;
}

}  // namespace detail
}  // namespace tallyknot
