// tidewell models set <ref> | models status | models auth paste-token |
// models auth login, and tidewell plugins enable <name>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "config_file.hpp"
#include "files.hpp"
#include "gateway_log.hpp"
#include "knobs.hpp"
#include "recording.hpp"

namespace tidewell_standin {

namespace {

constexpr const char* kDefaultStatus =
    "Auth profiles (3):\n"
    "  - anthropic:default  token=0 api_key=1 oauth=0 | key=anthropic:default:sk-ant-api03-...7f3a\n"
    "  - openai:default  token=0 api_key=0 oauth=0 | (none)\n"
    "  - google-antigravity:user@example.com  token=0 api_key=0 oauth=1 | "
    "account=user@example.com\n";

void pause_ms(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int models_set(const Args& args) {
  if (args.empty()) return err_line("error: models set needs a model reference"), 1;
  if (long long code = knob_int("TIDEWELL_FAKE_MODELS_SET_EXIT", 0); code != 0) {
    err_line("error: cannot set the default model");
    return static_cast<int>(code);
  }
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  const std::string ref = args[0];
  auto edited = edit_config(*home, [&](nlohmann::json& doc) -> Result<bool> {
    if (auto set = set_config_path(doc, {"agents", "defaults", "model", "primary"}, ref); !set)
      return Err(set.error());
    return true;
  });
  if (!edited) return err_line(edited.error()), 1;
  out_line(fmt::format("Default model set to {}.", ref));
  return 0;
}

int models_status() {
  if (long long code = knob_int("TIDEWELL_FAKE_MODELS_STATUS_EXIT", 0); code != 0) {
    err_line("error: cannot read auth profiles");
    return static_cast<int>(code);
  }
  std::string text = kDefaultStatus;
  if (auto file = knob("TIDEWELL_FAKE_MODELS_STATUS")) {
    auto read = read_text(*file);
    if (!read) return err_line(read.error()), 1;
    text = *read;
  }
  write_fd(1, text);
  return 0;
}

// Reads one line from the terminal; false at end of input.
bool read_terminal_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int paste_token(const Args& args) {
  std::string provider;
  if (!flag_value(args, "--provider", provider)) return err_line("error: --provider needed"), 1;
  if (knob("TIDEWELL_FAKE_PASTE_TOKEN_MODE").value_or("") == "no-prompt") {
    pause_ms(knob_int("TIDEWELL_FAKE_PASTE_TOKEN_SLEEP_MS", 60000));
    return 0;
  }
  write_fd(1, fmt::format("Paste token for {}: ", provider));
  std::string token;
  if (!read_terminal_line(token)) return err_line("error: no token"), 1;
  std::string answer;
  if (knob_flag("TIDEWELL_FAKE_PASTE_TOKEN_CONFIRM")) {
    write_fd(1, "Replace existing token? (y/n) ");
    if (!read_terminal_line(answer)) return err_line("error: no answer"), 1;
  }
  std::string expires;
  flag_value(args, "--expires-in", expires);
  record_json_line({{"pasteToken",
                     {{"provider", provider}, {"token", token}, {"answer", answer},
                      {"expiresIn", expires}, {"terminal", ::isatty(0) == 1}}}});
  out_line("Token saved");
  return static_cast<int>(knob_int("TIDEWELL_FAKE_PASTE_TOKEN_EXIT", 0));
}

// The browser sign-in: leaves a marker (later, with the delay knob) that
// tells the test it ran and whether it had a terminal.
int auth_login(const Args& args) {
  std::string provider;
  if (!flag_value(args, "--provider", provider)) return err_line("error: --provider needed"), 1;
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  pause_ms(knob_int("TIDEWELL_FAKE_AUTH_LOGIN_DELAY_MS", 0));
  nlohmann::json marker = {{"provider", provider},
                           {"setDefault", has_flag(args, "--set-default")},
                           {"terminal", ::isatty(0) == 1}};
  fs::path file = tidewell_home(*home) / fmt::format("auth-login-{}.json", provider);
  if (auto written = write_json_file(file, marker); !written) return err_line(written.error()), 1;
  out_line(fmt::format("Signed in to {}.", provider));
  return 0;
}

}  // namespace

int run_models(const Args& args) {
  std::string word = args.empty() ? "" : args[0];
  Args rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (word == "set") return models_set(rest);
  if (word == "status") return models_status();
  if (word == "auth" && !rest.empty()) {
    Args tail(rest.begin() + 1, rest.end());
    if (rest[0] == "paste-token") return paste_token(tail);
    if (rest[0] == "login") return auth_login(tail);
  }
  err_line("error: models needs set | status | auth paste-token | auth login");
  return 1;
}

int run_plugins(const Args& args) {
  if (args.size() < 2 || args[0] != "enable") return err_line("error: plugins enable <name>"), 1;
  const std::string mode = knob("TIDEWELL_FAKE_PLUGINS_ENABLE").value_or("");
  if (mode == "already") return err_line(fmt::format("Plugin {} is already enabled", args[1])), 1;
  if (mode == "fail") return err_line("Unknown plugin"), 1;
  out_line(fmt::format("Enabled plugin {}", args[1]));
  return 0;
}

}  // namespace tidewell_standin
