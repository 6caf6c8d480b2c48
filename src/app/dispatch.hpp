#pragma once
// The one entry for every command call of the page.
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace mossling {

// Every command there is, defined in app/command_table.cpp.
const std::vector<CommandRow>& command_table();

// Exact, byte-wise, case-sensitive lookup; nullptr when there is no such name.
const CommandRow* find_command(std::string_view name);

// Returns false for an unknown name, leaving the call (and its responder)
// untouched: the caller rejects it with command_not_found_text. Otherwise the
// call is consumed: a synchronous command has been answered when this
// returns; an asynchronous one runs as a task of its own (argument decoding
// included) that answers it.
bool dispatch_command(CommandCall& call);

// Runs the call as `row` says (synchronously, or as a task of its own).
// dispatch_command is find_command followed by this; tests drive rows of
// their own through it (the row must outlive the call's answer).
void dispatch_row(const CommandRow& row, CommandCall& call);

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

// dispatch_command, and the not-found rejection when it returns false.
void handle_command_call(CommandCall call);

}  // namespace mossling
