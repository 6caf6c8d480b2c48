#pragma once
// How one command call runs, once its row is known.
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace mossling {

// Runs the call as `row` says (synchronously, or as a task of its own):
// argument decoding in table order, then the body, answered exactly once.
// The command table (commands/command_table.hpp) looks rows up by name and
// hands them here; tests drive rows of their own through it (the row must
// outlive the call's answer).
void dispatch_row(const CommandRow& row, CommandCall& call);

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace mossling
