// tidewell channels add | login | logout
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config_file.hpp"
#include "files.hpp"
#include "gateway_log.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

constexpr const char* kQrBlock[] = {
    "█▀▀▀▀▀█ ▄▀▄ █ █▀▀▀▀▀█",
    "█ ███ █ ▀▄█▀▄ █ ███ █",
    "█ ▀▀▀ █ █▀ ▄█ █ ▀▀▀ █",
    "▀▀▀▀▀▀▀ ▀ █ ▀ ▀▀▀▀▀▀▀",
    "▀█▄▀▄▀▀▄█▀▄▀█▄ ▀▄█▀▄ ",
    "█▀▀▀▀▀█ ▄█▀ ▀▄▀█ ▄▀▄█",
    "▀▀▀▀▀▀▀ ▀▀ ▀ ▀▀ ▀ ▀▀▀",
};

// Login writes creds.json in this directory and logout removes the directory whole, so both have
// to build the path here.
fs::path whatsapp_creds_dir(const fs::path& home) {
  return tidewell_home(home) / "credentials" / "whatsapp" / "default";
}

int channels_add(const Args& args) {
  std::string channel, account = "default", name, token;
  flag_value(args, "--channel", channel);
  flag_value(args, "--account", account);
  flag_value(args, "--name", name);
  flag_value(args, "--token", token);
  // err_line returns nothing; the comma prints the message first and then yields 1 as the exit
  // status.
  if (channel != "telegram") return err_line(fmt::format("Unsupported channel: {}", channel)), 1;
  if (token.empty()) return err_line("Error: --token is required for telegram"), 1;
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  auto r = edit_config(*home, [&](nlohmann::json& doc) -> Result<bool> {
    // operator[] inserts a null for a missing key, so the null test covers both an absent member
    // and an explicit null. Any other type is an error, and edit_config then leaves the file
    // unwritten.
    nlohmann::json& channels = doc["channels"];
    if (channels.is_null()) channels = nlohmann::json::object();
    if (!channels.is_object()) return Err("channels is not an object");
    nlohmann::json& tg = channels["telegram"];
    if (tg.is_null()) tg = nlohmann::json::object();
    if (!tg.is_object()) return Err("channels.telegram is not an object");
    // Adding the channel again replaces the token but keeps a dmPolicy that is already there;
    // likewise an empty --name leaves the stored name alone.
    if (!tg.contains("dmPolicy")) tg["dmPolicy"] = "pairing";
    tg["botToken"] = token;
    if (!name.empty()) tg["name"] = name;
    return true;
  });
  if (!r) return err_line(fmt::format("Error: {}", r.error())), 1;
  out_line(fmt::format("Added telegram account \"{}\".", account));
  return 0;
}

// Writes one line to descriptor 1 (stdout) or 2 (stderr). All login text except the malformed row
// goes through here, so the CRLF knob changes the line ends of both streams together.
void login_line(int fd, const std::string& text) {
  write_fd(fd, text + (knob_flag("TIDEWELL_FAKE_LOGIN_CRLF") ? "\r\n" : "\n"));
}

int channels_login(const Args& args) {
  std::string channel;
  flag_value(args, "--channel", channel);
  if (channel != "whatsapp") return err_line(fmt::format("Channel {} does not support login", channel)), 1;
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  // Default SIGTERM action: a stopped login ends by the signal.
  ::signal(SIGTERM, SIG_DFL);

  login_line(1, "Waiting for WhatsApp connection...");
  for (const char* row : kQrBlock) login_line(1, row);
  // 0xff and 0xfe occur nowhere in valid UTF-8, and 0xc3 opens a two-byte sequence that "(" cannot
  // finish, so a reader of this output meets both kinds of malformed input.
  if (knob_flag("TIDEWELL_FAKE_LOGIN_BAD_UTF8")) write_fd(1, "QR refresh \xff\xfe\xc3(\n");
  login_line(1, "Scan the QR code with WhatsApp → Linked devices");
  login_line(2, "warn: this QR code expires in 60 seconds");
  if (knob_flag("TIDEWELL_FAKE_LOGIN_HANG")) {
    // pause returns after a handled signal, hence the loop; the process stays here until a signal
    // ends it, which SIGTERM does by the default action set above.
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(knob_int("TIDEWELL_FAKE_LOGIN_DELAY_MS", 300)));
  // A forced failure returns before the credentials are written, so an earlier creds.json stays as
  // it was.
  if (auto code = knob_int("TIDEWELL_FAKE_LOGIN_EXIT", 0); code != 0) {
    login_line(2, "Error: WhatsApp login failed (connection closed)");
    return static_cast<int>(code);
  }
  nlohmann::json creds = {{"me", {{"id", "15550001111:1@s.whatsapp.net"}}}, {"registered", true}};
  // The success line comes after this write, so a caller that sees it can already find creds.json
  // on disk. Mode 0600 applies to a new file; an existing one keeps its mode.
  if (auto r = write_json_file(whatsapp_creds_dir(*home) / "creds.json", creds, 0600); !r) {
    login_line(2, fmt::format("Error: {}", r.error()));
    return 1;
  }
  login_line(1, "✅ Linked! Credentials saved.");
  return 0;
}

int logout_whatsapp(const fs::path& home) {
  std::error_code ec;
  fs::path dir = whatsapp_creds_dir(home);
  // Checked first because remove_all reports no error for a missing path, and a logout without a
  // session has to exit with 1.
  if (!fs::exists(dir, ec)) return err_line("No WhatsApp session to log out."), 1;
  fs::remove_all(dir, ec);
  if (ec) return err_line(fmt::format("Error: cannot remove {}: {}", dir.string(), ec.message())), 1;
  out_line("Logged out whatsapp.");
  return 0;
}

// Drops the bot token and nothing else, so the name and dmPolicy survive for a later add. Each
// false answer from the callback means the file is not rewritten.
int logout_telegram(const fs::path& home) {
  bool had_token = false;
  auto r = edit_config(home, [&](nlohmann::json& doc) -> Result<bool> {
    auto ch = doc.find("channels");
    if (ch == doc.end() || !ch->is_object()) return false;
    auto tg = ch->find("telegram");
    if (tg == ch->end() || !tg->is_object() || !tg->contains("botToken")) return false;
    tg->erase("botToken");
    // edit_config succeeds both when it wrote and when nothing changed; this flag tells the two
    // apart, so a missing token can be reported as an error.
    had_token = true;
    return true;
  });
  if (!r) return err_line(fmt::format("Error: {}", r.error())), 1;
  if (!had_token) return err_line("No Telegram bot token configured."), 1;
  out_line("Logged out telegram.");
  return 0;
}

int channels_logout(const Args& args) {
  std::string channel;
  flag_value(args, "--channel", channel);
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  if (channel == "whatsapp") return logout_whatsapp(*home);
  if (channel == "telegram") return logout_telegram(*home);
  err_line(fmt::format("Unsupported channel: {}", channel));
  return 1;
}

}  // namespace

int run_channels(const Args& args) {
  // With no words at all the offset is 0, since begin() + 1 would pass the end of an empty vector.
  // Otherwise the subcommand name is dropped and the handlers see just their own flags.
  Args rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (!args.empty() && args[0] == "add") return channels_add(rest);
  if (!args.empty() && args[0] == "login") return channels_login(rest);
  if (!args.empty() && args[0] == "logout") return channels_logout(rest);
  err_line("Usage: tidewell channels add|login|logout --channel <name> ...");
  return 1;
}

}  // namespace tidewell_standin
