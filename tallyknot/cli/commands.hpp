#pragma once
// The eight commands, in the order of the root help. Each command file defines its
// spec (what help shows and the parser accepts) and its run.

#include <string>
#include <vector>

#include "cli/command_spec.hpp"
#include "tallybase/authorization.hpp"

namespace tallyknot {

CommandSpec showCommandSpec();
CommandSpec listCommandSpec();
CommandSpec addCommandSpec();
CommandSpec editCommandSpec();
CommandSpec completeCommandSpec();
CommandSpec deleteCommandSpec();
CommandSpec statusCommandSpec();
CommandSpec authorizeCommandSpec();

// show, list, add, edit, complete, delete, status, authorize.
std::vector<CommandSpec> commandTable();

namespace PermissionsHelp {

// What to do about a status that is not full access; none for full access.
std::vector<std::string> guidanceLines(tallybase::RemindersAuthorizationStatus status);

}  // namespace PermissionsHelp

namespace detail {

// A signature of the command's own parts with the runtime flags after its flags.
flagwright::CommandSignature signatureWithRuntimeFlags(
    std::vector<flagwright::ArgumentDefinition> arguments,
    std::vector<flagwright::OptionDefinition> options,
    std::vector<flagwright::FlagDefinition> flags);

// A value-taking option; every option of the tool takes exactly one value.
flagwright::OptionDefinition singleValueOption(std::string label,
                                               std::vector<flagwright::FlagwrightName> names,
                                               std::string help);

// Whether a destructive command may ask before going ahead: not when forced, not
// with --no-input, and not when nobody sits at a terminal to answer.
bool mayAsk(const RuntimeOptions& options, bool force, const CommandContext& context);

}  // namespace detail
}  // namespace tallyknot
