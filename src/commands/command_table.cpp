/*
 * Joins the areas' rows into one table and answers calls by name through a hash index. Table and
 * index are each built once, on first use, and the index keeps pointers and name views into the
 * table, so the rows must not change afterwards.
 */
#include "commands/command_table.hpp"

#include <unordered_map>

#include "commands/area_rows.hpp"

namespace mossling {
namespace {

using Index = std::unordered_map<std::string_view, const CommandRow*>;

const Index& command_index() {
  static const Index index = [] {
    Index built;
    // emplace keeps the first row when a name occurs twice, so the order of areas in command_table
    // would decide.
    for (const CommandRow& row : command_table()) built.emplace(row.name, &row);
    return built;
  }();
  return index;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> all;
    add_app_rows(all);
    add_gateway_rows(all);
    add_channels_rows(all);
    add_chat_rows(all);
    add_setup_rows(all);
    add_skills_rows(all);
    add_proxy_rows(all);
    add_desktop_rows(all);
    return all;
  }();
  return rows;
}

const CommandRow* find_command(std::string_view name) {
  const Index& index = command_index();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

bool dispatch_command(CommandCall& call) {
  const CommandRow* row = find_command(call.name);
  if (row == nullptr) return false;
  dispatch_row(*row, call);
  return true;
}

void handle_command_call(CommandCall call) {
  // Rejecting here is possible because an unknown name leaves the responder unused.
  if (!dispatch_command(call)) call.responder.reject(command_not_found_text(call.name));
}

}  // namespace mossling
