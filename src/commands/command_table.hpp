#pragma once
// The command table and the lookup that the page bridge calls: every command
// the page can call, with its mode and its arguments in decode order. A name
// that is not here is answered with "Command {} not found".
#include <string_view>
#include <vector>

#include "app/dispatch.hpp"

namespace mossling {

// Every command there is, joined from the areas' rows (area_rows.hpp).
const std::vector<CommandRow>& command_table();

// Exact, byte-wise, case-sensitive lookup; nullptr when there is no such name.
const CommandRow* find_command(std::string_view name);

// Returns false for an unknown name, leaving the call (and its responder)
// untouched: the caller rejects it with command_not_found_text. Otherwise the
// call is consumed: a synchronous command has been answered when this
// returns; an asynchronous one runs as a task of its own (argument decoding
// included) that answers it.
bool dispatch_command(CommandCall& call);

// dispatch_command, and the not-found rejection when it returns false.
void handle_command_call(CommandCall call);

}  // namespace mossling
