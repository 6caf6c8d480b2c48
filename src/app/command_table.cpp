// The command table: every command the page can call, with its mode and its
// arguments in decode order. A name that is not here is answered with
// "Command {} not found". To add a command, write its handler (a function
// taking CommandContext& and returning Result<json>, Result<ordered_json> or
// Result<void>) in its area and add one row here.
#include "app/app_commands.hpp"
#include "app/dispatch.hpp"
#include "app/logging_commands.hpp"
#include "app/shell_path.hpp"

namespace mossling {

const std::vector<CommandRow>& command_table() {
  using enum CommandMode;
  static const std::vector<CommandRow> rows = {
      {"is_debug_mode", Sync, {}, commands::is_debug_mode},
      {"get_app_dir_name", Sync, {}, commands::get_app_dir_name},
      {"get_app_environment", Sync, {}, commands::get_app_environment},
      {"write_log",
       Sync,
       {arg::text("level"), arg::text("service"), arg::text("location"), arg::text("message")},
       commands::write_log},
      {"detect_user_shell", Async, {}, commands::detect_user_shell},
      {"export_tidewell_path", Async, {}, commands::export_tidewell_path},
  };
  return rows;
}

}  // namespace mossling
