// Chat commands: streamed and command-line chat, sessions, history and titles,
// session activity, sub-agent runs, the mailbox, the chat debug record,
// the usage summary, attachments and the file picker.
#include "commands/area_rows.hpp"
#include "chat/chat_attachments.hpp"
#include "chat/chat_debug.hpp"
#include "chat/chat_history.hpp"
#include "chat/cli_chat.hpp"
#include "chat/file_picker.hpp"
#include "chat/mailbox.hpp"
#include "chat/send_message.hpp"
#include "chat/session_activity.hpp"
#include "chat/session_edit.hpp"
#include "chat/session_list.hpp"
#include "chat/session_title.hpp"
#include "chat/subagent_runs.hpp"
#include "chat/usage_summary.hpp"

namespace mossling {

// generate_session_title is the only Sync row, so its work is done before dispatch returns. The
// others are tasks of their own, which matters for commands such as get_usage_summary: it reads
// the transcripts anew on each call, so its time grows with their size.
void add_chat_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // Each argument list is in decode order, so a new argument belongs where its handler reads it.
  // The optional forms are used for `sessionKey` in the two sending commands and the history, for
  // `agentId` wherever it occurs, and for `limit`; rename, delete and the activity check take
  // `sessionKey` as a plain text. Some texts carry a byte bound: file paths use kPath, the title
  // texts kText. The pasted data has its own constant, kMaxPasteBase64Bytes, which bounds the
  // encoded text; base64 spends four characters on three bytes, so the decoded content is about a
  // quarter smaller.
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
       {arg::text("firstMessage", arg_bytes::kText), arg::text("firstReply", arg_bytes::kText)},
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
      {"get_tidewell_chat_debug", Async, {}, commands::get_tidewell_chat_debug},
      {"dump_tidewell_chat_debug", Async, {}, commands::dump_tidewell_chat_debug},
      {"is_session_transcript_active",
       Async,
       {arg::text("sessionKey"), arg::u64("withinSecs")},
       commands::is_session_transcript_active},
      {"get_tidewell_active_subagent_runs",
       Async,
       {},
       commands::get_tidewell_active_subagent_runs},
      {"list_mailbox_threads", Async, {}, commands::list_mailbox_threads},
      {"get_mailbox_thread_history",
       Async,
       {arg::text("threadId")},
       commands::get_mailbox_thread_history},
      {"close_mailbox_thread", Async, {arg::text("threadId")}, commands::close_mailbox_thread},
      {"get_usage_summary", Async, {}, commands::get_usage_summary},
      {"read_file_for_chat", Async, {arg::text("filePath", arg_bytes::kPath)}, commands::read_file_for_chat},
      {"copy_file_for_chat", Async, {arg::text("filePath", arg_bytes::kPath)}, commands::copy_file_for_chat},
      {"save_paste_to_temp",
       Async,
       {arg::text("data", kMaxPasteBase64Bytes), arg::text("mimeType", arg_bytes::kName)},
       commands::save_paste_to_temp},
      {"pick_chat_files", Async, {}, commands::pick_chat_files},
  });
}

}  // namespace mossling
