// The messaging channels' commands: Telegram, WhatsApp, their plugin
// switches, allow-lists and log-out.
#include "commands/area_rows.hpp"
#include "app/managed_state.hpp"
#include "channels/channel_plugins.hpp"
#include "channels/telegram.hpp"
#include "channels/whatsapp.hpp"

namespace mossling {

// Only the two check commands are Sync, so they are answered before dispatch returns; the rest run
// as tasks of their own.
void add_channels_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // Arguments stand in decode order. run_whatsapp_login and stop_whatsapp_login both ask for the
  // state WhatsAppLoginPid, which is how the stop command shares data with the login; both rows
  // must keep naming the same type. That state is listed with the arguments but is not a text like
  // `allowFrom`. The texts here use arg::text without a byte bound of their own.
  rows.insert(rows.end(), {
      {"check_telegram_configured", Sync, {}, commands::check_telegram_configured},
      {"verify_telegram_token", Async, {arg::text("token")}, commands::verify_telegram_token},
      {"add_telegram_channel", Async, {arg::text("token")}, commands::add_telegram_channel},
      {"list_telegram_pairing", Async, {}, commands::list_telegram_pairing},
      {"approve_telegram_pairing", Async, {arg::text("code")}, commands::approve_telegram_pairing},
      {"check_whatsapp_linked", Sync, {}, commands::check_whatsapp_linked},
      {"run_whatsapp_login",
       Async,
       {arg::text("allowFrom"), arg::state<WhatsAppLoginPid>()},
       commands::run_whatsapp_login},
      {"stop_whatsapp_login",
       Async,
       {arg::state<WhatsAppLoginPid>()},
       commands::stop_whatsapp_login},
      {"launch_terminal_whatsapp_login", Async, {}, commands::launch_terminal_whatsapp_login},
      {"enable_bundled_channel_plugins",
       Async,
       {arg::text_list("channels")},
       commands::enable_bundled_channel_plugins},
      {"set_channel_allowlist",
       Async,
       {arg::text("channel"), arg::text("allowFrom")},
       commands::set_channel_allowlist},
      {"logout_channel", Async, {arg::text("channel")}, commands::logout_channel},
  });
}

}  // namespace mossling
