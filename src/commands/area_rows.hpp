#pragma once
// One function per area appends that area's rows to the command table, one
// row per command: to add a command, write its handler in its area and add a
// row to the area's file here (a new area adds its file and one line to
// command_table.cpp).
#include <vector>

#include "app/command.hpp"

namespace mossling {

void add_app_rows(std::vector<CommandRow>& rows);
void add_gateway_rows(std::vector<CommandRow>& rows);
void add_channels_rows(std::vector<CommandRow>& rows);
void add_chat_rows(std::vector<CommandRow>& rows);
void add_setup_rows(std::vector<CommandRow>& rows);
void add_skills_rows(std::vector<CommandRow>& rows);
void add_proxy_rows(std::vector<CommandRow>& rows);
void add_desktop_rows(std::vector<CommandRow>& rows);

}  // namespace mossling
