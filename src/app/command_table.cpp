// The command table: every command the page can call, with its mode and its
// arguments in decode order. A name that is not here is answered with
// "Command {} not found". To add a command, write its handler (a function
// taking CommandContext& and returning Result<json>, Result<ordered_json> or
// Result<void>) in its area and add one row here.
#include "app/app_commands.hpp"
#include "app/dispatch.hpp"
#include "app/logging_commands.hpp"
#include "app/shell_path.hpp"
#include "chat/chat_history.hpp"
#include "chat/cli_chat.hpp"
#include "chat/send_message.hpp"
#include "chat/session_edit.hpp"
#include "chat/session_list.hpp"
#include "chat/session_title.hpp"
#include "gateway/config_commands.hpp"
#include "gateway/control.hpp"
#include "gateway/gateway_logs.hpp"
#include "gateway/supervision.hpp"

namespace mossling {

// Gives the whole program one table, built on the first call; should several threads arrive at
// once, one builds it and the others wait. Each row joins a name, a mode, the argument specs and
// the handler. The mode decides where dispatch_row runs the body: a Sync row runs on the calling
// thread while the window waits, so work that may take long belongs in an Async row, which becomes
// a task of its own. The names are unique, and a new row has to keep them so for a name to mean
// one command.
const std::vector<CommandRow>& command_table() {
  using enum CommandMode;
  // The order inside the argument braces is the order of decoding, and the first rejection ends
  // the call: run_tidewell_config_set called with an empty object reports `key` as missing and
  // never looks at `value`. Keys are matched exactly as spelled, so `sessionKey` has to keep its
  // capital. An optional argument may be absent or null, and a state argument takes nothing from
  // the page's values. A handler reads its arguments by these same keys, so a key renamed here has
  // to be renamed in the handler too.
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
      {"read_tidewell_config_raw", Sync, {}, commands::read_tidewell_config_raw},
      {"run_tidewell_config_get", Async, {arg::text("key")}, commands::run_tidewell_config_get},
      {"run_tidewell_config_set",
       Async,
       {arg::text("key"), arg::text("value")},
       commands::run_tidewell_config_set},
      {"run_tidewell_config_set_gateway_token",
       Async,
       {},
       commands::run_tidewell_config_set_gateway_token},
      {"sanitize_tidewell_browser_config", Sync, {}, commands::sanitize_tidewell_browser_config},
      {"ensure_gateway_running",
       Async,
       {arg::state<GatewayState>()},
       commands::ensure_gateway_running},
      {"stop_gateway_if_started",
       Async,
       {arg::state<GatewayState>()},
       commands::stop_gateway_if_started},
      {"restart_tidewell_gateway", Async, {}, commands::restart_tidewell_gateway},
      {"run_tidewell_health", Async, {}, commands::run_tidewell_health},
      {"read_gateway_log_snapshot",
       Async,
       {arg::u32("lines")},
       commands::read_gateway_log_snapshot},
      {"tail_gateway_logs", Async, {arg::state<GatewayState>()}, commands::tail_gateway_logs},
      {"stop_gateway_log_tail",
       Async,
       {arg::state<GatewayState>()},
       commands::stop_gateway_log_tail},
      {"send_tidewell_message",
       Async,
       {arg::text("message"), arg::optional_text("sessionKey")},
       commands::send_tidewell_message},
      {"chat_with_tidewell",
       Async,
       {arg::text("message"), arg::optional_text("sessionKey")},
       commands::chat_with_tidewell},
      {"get_tidewell_chat_config", Async, {}, commands::get_tidewell_chat_config},
      {"generate_session_title",
       Sync,
       {arg::text("firstMessage"), arg::text("firstReply")},
       commands::generate_session_title},
      {"get_tidewell_active_chat_sessions",
       Async,
       {arg::optional_text("agentId")},
       commands::get_tidewell_active_chat_sessions},
      {"get_tidewell_chat_history",
       Async,
       {arg::optional_u32("limit"), arg::optional_text("sessionKey"), arg::optional_text("agentId")},
       commands::get_tidewell_chat_history},
      {"rename_tidewell_session",
       Async,
       {arg::text("sessionKey"), arg::text("label"), arg::optional_text("agentId")},
       commands::rename_tidewell_session},
      {"delete_tidewell_session",
       Async,
       {arg::text("sessionKey"), arg::optional_text("agentId")},
       commands::delete_tidewell_session},
  };
  // A reference, not a copy: the task of an Async row keeps a reference to its row after
  // dispatch_row has returned, so the rows must stay in place and unchanged.
  return rows;
}

}  // namespace mossling
