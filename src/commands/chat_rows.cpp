// Chat commands: streamed and command-line chat, sessions, history and titles.
#include "commands/area_rows.hpp"
#include "chat/chat_history.hpp"
#include "chat/cli_chat.hpp"
#include "chat/send_message.hpp"
#include "chat/session_edit.hpp"
#include "chat/session_list.hpp"
#include "chat/session_title.hpp"

namespace mossling {

void add_chat_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  rows.insert(rows.end(), {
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
  });
}

}  // namespace mossling
