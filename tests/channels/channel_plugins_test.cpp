/*
 * Three commands are sent through the dispatcher: one switches channel plugins off and on, one
 * replaces a channel's allow-list, and one logs a channel out. Each test compares the answer with
 * the traces left behind: the recorded tidewell calls, the configuration file and Telegram's own
 * credentials file. The recorded calls add up within a test, so later counts include earlier
 * commands. The plugin switches and the log-out go through the tidewell program, while the
 * allow-list is written straight to the files.
 */
#include "channels/channel_plugins.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "channel_test_support.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class ChannelPlugins : public test::ChannelTest {
 protected:
  // The arguments of one recorded call. For "telegram" and false they are config, set,
  // plugins.entries.telegram.enabled and the text "false", not a JSON boolean.
  json switch_call(std::string_view name, bool on) {
    return json{"config", "set", fmt::format("plugins.entries.{}.enabled", name),
                on ? "true" : "false"};
  }
};

TEST_F(ChannelPlugins, SwitchesAllOffThenAllOnAndLogsEachLine) {
  write_config("{}");
  test::CallOutcome out =
      call("enable_bundled_channel_plugins", {{"channels", {"telegram", "whatsapp"}}});
  // The raw text is compared, which fixes the order of the keys as well as their values.
  EXPECT_EQ(out.text, R"({"command":"enable_bundled_channel_plugins",)"
                      R"("output":"Re-enabled plugins: telegram, whatsapp","exit_code":0})");
  // Every plugin is off before the first is turned on again; off and on for one channel after the
  // other would fail here.
  EXPECT_EQ(tidewell_calls(),
            (std::vector<json>{switch_call("telegram", false), switch_call("whatsapp", false),
                               switch_call("telegram", true), switch_call("whatsapp", true)}));
  std::vector<std::string> mine;
  // The log may hold lines of other parts, so only those with the command's own prefix are kept.
  for (const json& line : test::read_log_lines())
    if (line["m"].get<std::string>().starts_with("enable_bundled_channel_plugins:")) {
      EXPECT_EQ(line["s"], "system");
      mine.push_back(line["m"]);
    }
  // One line with the request and one for each switch: 1 + 2 x 2 = 5.
  EXPECT_EQ(mine, (std::vector<std::string>{
                      R"(enable_bundled_channel_plugins: channels=["telegram", "whatsapp"])",
                      "enable_bundled_channel_plugins: disable telegram exit_code=0",
                      "enable_bundled_channel_plugins: disable whatsapp exit_code=0",
                      "enable_bundled_channel_plugins: enable telegram exit_code=0",
                      "enable_bundled_channel_plugins: enable whatsapp exit_code=0"}));
}

TEST_F(ChannelPlugins, EveryLineRunsAndTheLastFailureIsTheAnswer) {
  write_config("{}");
  ::setenv("TIDEWELL_FAKE_CONFIG_SET_EXIT", "2", 1);
  ::setenv("TIDEWELL_FAKE_CONFIG_SET_EXIT_IF", "telegram", 1);
  test::CallOutcome out =
      call("enable_bundled_channel_plugins", {{"channels", {"telegram", "whatsapp"}}});
  // The program's own code 2 is not passed on; the answer carries 1.
  EXPECT_EQ(out.value["exit_code"], 1);
  // Disabling telegram failed first, but the later failure to enable it replaces that message. The
  // success of whatsapp afterwards does not clear it.
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with("enable telegram: ")) << out.text;
  EXPECT_EQ(tidewell_calls().size(), 4u);

  // A name holding a quote arrives whole inside the key.
  ::unsetenv("TIDEWELL_FAKE_CONFIG_SET_EXIT");
  out = call("enable_bundled_channel_plugins", {{"channels", {"it's"}}});
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  EXPECT_EQ(tidewell_calls().back(), switch_call("it's", true));

  // An empty list is a success that runs nothing, so the total stays at 4 + 2 = 6.
  out = call("enable_bundled_channel_plugins", {{"channels", json::array()}});
  EXPECT_EQ(out.value["output"], "Re-enabled plugins: ");
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_EQ(tidewell_calls().size(), 6u);
}

TEST_F(ChannelPlugins, AllowListReplacesTheChannelsList) {
  // The old list holds a number as well as a string. It is replaced whole, so its entries need not
  // be valid, while dmPolicy beside it is kept.
  write_config(R"({"channels":{"whatsapp":{"allowFrom":["old",1],"dmPolicy":"open"}}})");
  // The text is split at commas: "+1 (2) 3" becomes "+123", the blank entry is dropped and "bob"
  // stays as it is.
  test::CallOutcome out =
      call("set_channel_allowlist", {{"channel", "whatsapp"}, {"allowFrom", "+1 (2) 3 , ,bob"}});
  EXPECT_EQ(out.text, R"({"command":"set_channel_allowlist","output":"Allowlist updated.",)"
                      R"("exit_code":0})");
  EXPECT_EQ(read_config()["channels"]["whatsapp"],
            json::parse(R"({"allowFrom":["+123","bob"],"dmPolicy":"open"})"));

  // Empty text clears the list to an empty array; the key is not removed.
  call("set_channel_allowlist", {{"channel", "whatsapp"}, {"allowFrom", ""}});
  EXPECT_EQ(read_config()["channels"]["whatsapp"]["allowFrom"], json::array());
  // Any name is a channel; a new one starts as an allow-list.
  call("set_channel_allowlist", {{"channel", "Telegram"}, {"allowFrom", "x"}});
  EXPECT_EQ(read_config()["channels"]["Telegram"],
            json::parse(R"({"allowFrom":["x"],"dmPolicy":"allowlist"})"));
  // Names are matched by case: "Telegram" is a new channel in the configuration, and no
  // credentials file is created for it.
  EXPECT_FALSE(fs::exists(telegram_credentials()));
  EXPECT_TRUE(tidewell_calls().empty());
}

TEST_F(ChannelPlugins, TelegramCredentialsFollowOnlyWhenTheyExist) {
  write_config("{}");
  // With no credentials file, only the configuration is written; the command does not create one.
  call("set_channel_allowlist", {{"channel", "telegram"}, {"allowFrom", "+1 23"}});
  EXPECT_FALSE(fs::exists(telegram_credentials()));

  write_file(telegram_credentials(), R"({"allowFrom":["gone"],"version":1,"extra":true})");
  // Who may talk to the assistant is private, whatever mode the file had.
  fs::permissions(telegram_credentials(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
  test::CallOutcome out =
      call("set_channel_allowlist", {{"channel", "telegram"}, {"allowFrom", "+1 23,+1 23"}});
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  // The file is written anew and not merged: "extra" is gone, the version is 1, and the repeated
  // number is kept twice. The text is indented by two spaces and has no newline at the end.
  EXPECT_EQ(read_file(telegram_credentials()),
            "{\n  \"allowFrom\": [\n    \"+123\",\n    \"+123\"\n  ],\n  \"version\": 1\n}");
  // The mode goes from 0644 to 0600, so rewriting the file also takes away the read access of
  // group and others.
  EXPECT_EQ(fs::status(telegram_credentials()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_config()["channels"]["telegram"]["allowFrom"], json::array({"+123", "+123"}));
}

TEST_F(ChannelPlugins, AllowListFailuresChangeNothing) {
  const std::string text = R"({"channels":{"whatsapp":"on"}})";
  write_config(text);
  test::CallOutcome out = call("set_channel_allowlist", {{"channel", "whatsapp"}, {"allowFrom", "a"}});
  EXPECT_EQ(out.text, R"({"command":"set_channel_allowlist",)"
                      R"("output":"Error: channels.whatsapp is not an object","exit_code":1})");
  // The text is compared, not the parsed value, so even a rewrite with the same content would
  // fail.
  EXPECT_EQ(config_text(), text);

  // The configuration is written first; a credentials file that cannot be
  // replaced is the error then.
  write_config("{}");
  // A folder under the file's name makes the replacement fail whatever rights the test runs with.
  fs::create_directories(telegram_credentials());
  out = call("set_channel_allowlist", {{"channel", "telegram"}, {"allowFrom", "a"}});
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(
      "Error: Cannot write telegram-default-allowFrom.json: "))
      << out.text;
  // The first write is not rolled back: after this error the configuration already has the new
  // list, though the credentials do not.
  EXPECT_EQ(read_config()["channels"]["telegram"]["allowFrom"], json::array({"a"}));

  ::unsetenv("HOME");
  out = call("set_channel_allowlist", {{"channel", "whatsapp"}, {"allowFrom", "a"}});
  EXPECT_EQ(out.value["output"], "Error: HOME not set");
}

TEST_F(ChannelPlugins, LogoutChecksTheNameAndDropsTelegramCredentialsAfterSuccess) {
  // The name must match exactly, with no trimming and no change of case, unlike the allow-list
  // command, which takes any name.
  for (const char* name : {"irc", "Telegram", "", "telegram "}) {
    EXPECT_EQ(call("logout_channel", {{"channel", name}}).text,
              R"({"command":"logout_channel","output":"Invalid channel","exit_code":1})");
  }
  // The names were refused before any program was started.
  EXPECT_TRUE(tidewell_calls().empty());

  // No bot token: the gateway's log-out fails and the file stays.
  write_config(R"({"channels":{"telegram":{"dmPolicy":"pairing"}}})");
  write_file(telegram_credentials(), R"({"allowFrom":["1"],"version":1})");
  test::CallOutcome out = call("logout_channel", {{"channel", "telegram"}});
  EXPECT_EQ(out.value["command"], "tidewell channels logout --channel telegram");
  EXPECT_EQ(out.value["exit_code"], 1);
  // The credentials are dropped only after the gateway's log-out succeeds, so a failed attempt
  // leaves the channel as it was and can be repeated.
  EXPECT_TRUE(fs::exists(telegram_credentials()));

  // The only difference from the first attempt is the bot token, which is what lets the same call
  // succeed now.
  write_config(R"({"channels":{"telegram":{"dmPolicy":"pairing","botToken":"t"}}})");
  out = call("logout_channel", {{"channel", "telegram"}});
  EXPECT_EQ(out.value["output"], "Logged out telegram.\n");
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_FALSE(fs::exists(telegram_credentials()));
  // The token leaves the configuration too, so a second log-out would meet the failure shown
  // above.
  EXPECT_FALSE(read_config()["channels"]["telegram"].contains("botToken"));
}

}  // namespace
}  // namespace mossling
