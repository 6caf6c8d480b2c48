// The application's own commands: mode, folders, environment, the log and the shell PATH block.
#include "commands/area_rows.hpp"
#include "app/app_commands.hpp"
#include "app/logging_commands.hpp"
#include "app/shell_path.hpp"

namespace mossling {

// The two commands that deal with the user's shell are Async and run as tasks; the others are
// answered before dispatch returns.
void add_app_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // The first member is the key that find_command compares byte for byte. write_log is the only
  // row with arguments, and each of its texts has its own byte bound.
  rows.insert(rows.end(), {
      {"is_debug_mode", Sync, {}, commands::is_debug_mode},
      {"get_app_dir_name", Sync, {}, commands::get_app_dir_name},
      {"get_app_environment", Sync, {}, commands::get_app_environment},
      {"write_log",
       Sync,
       {arg::text("level", arg_bytes::kName), arg::text("service", arg_bytes::kName),
        arg::text("location", arg_bytes::kField), arg::text("message", arg_bytes::kText)},
       commands::write_log},
      {"detect_user_shell", Async, {}, commands::detect_user_shell},
      {"export_tidewell_path", Async, {}, commands::export_tidewell_path},
  });
}

}  // namespace mossling
