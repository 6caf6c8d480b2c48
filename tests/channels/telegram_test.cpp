/*
 * Drives the Telegram commands by name through call() and checks both the answer and what is left
 * behind: the config, the credentials and the recorded gateway runs. An add checks the token with
 * the Bot API, prepares the config, enables the plugin with `config set` and then runs `channels
 * add`; a step that fails ends it and names itself in the answer. The later tests cover what a
 * failed, cancelled or overtaken set-up must undo or leave alone. The fixture's Bot API accepts
 * tokens, and tests that need another answer point the setting elsewhere.
 */
#include "channels/telegram.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "channel_test_support.hpp"
#include "core/log.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/sandbox.hpp"
#include "support/scripted_http.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// CH marks where configured_with puts the channel's members; until then the text is not valid
// JSON.
constexpr const char* kConfigured =
    R"({"plugins":{"entries":{"telegram":{"enabled":true}}},"channels":{"telegram":{CH}}})";

// Only the first CH is replaced, so the inserted members may hold those letters themselves. With
// "botToken":"x" the channel becomes {"botToken":"x"}.
std::string configured_with(std::string_view channel_members) {
  std::string text = kConfigured;
  text.replace(text.find("CH"), 2, channel_members);
  return text;
}

// One state of the config and credentials files, with the answer check_telegram_configured must
// give for it.
struct ConfiguredCase {
  const char* name;
  std::string config;                 // "" : no file
  std::optional<std::string> creds;   // the credentials allow-file
  bool configured;
  // The merged names joined by a comma and a space. Rows that are not configured expect it empty
  // even when the files list names.
  const char* allow_from;
};

// Configured takes the boolean true for enabled, a dmPolicy member, which may be null, and a
// non-empty text as botToken, which may be blank. The merge keeps the config's names with their
// duplicates, then adds each new name from the credentials once: a, b, 7, a with b, c, null, c
// gives "a, b, a, c", as 7 and null are not text. The config is read as JSON5 but the credentials
// are not, so a trailing comma there costs the whole list.
const ConfiguredCase kConfiguredCases[] = {
    {"null_policy_one_char_token", configured_with(R"("dmPolicy":null,"botToken":"x")"),
     std::nullopt, true, ""},
    {"blank_token_counts", configured_with(R"("dmPolicy":"pairing","botToken":" ")"),
     std::nullopt, true, ""},
    {"empty_token", configured_with(R"("dmPolicy":"pairing","botToken":"","allowFrom":["a"])"),
     R"({"allowFrom":["b"]})", false, ""},
    {"numeric_token", configured_with(R"("dmPolicy":"pairing","botToken":5)"), std::nullopt,
     false, ""},
    {"no_policy", configured_with(R"("botToken":"x")"), std::nullopt, false, ""},
    {"enabled_as_text",
     R"({"plugins":{"entries":{"telegram":{"enabled":"true"}}},)"
     R"("channels":{"telegram":{"dmPolicy":"pairing","botToken":"x"}}})",
     std::nullopt, false, ""},
    {"merge_keeps_config_duplicates_then_adds_new",
     configured_with(R"("dmPolicy":"pairing","botToken":"x","allowFrom":["a","b",7,"a"])"),
     R"({"allowFrom":["b","c",null,"c"],"version":1})", true, "a, b, a, c"},
    {"json5_credentials_add_nothing",
     configured_with(R"("dmPolicy":"pairing","botToken":"x","allowFrom":["a"])"),
     R"({"allowFrom":["z",],})", true, "a"},
    {"credentials_only", configured_with(R"("dmPolicy":"pairing","botToken":"x")"),
     R"({"allowFrom":["9"]})", true, "9"},
    {"json5_config_with_comments",
     "// mine\n{plugins:{entries:{telegram:{enabled:true}}},"
     "channels:{telegram:{dmPolicy:'pairing',botToken:'x',allowFrom:['a',],},},}",
     std::nullopt, true, "a"},
    {"no_config", "", R"({"allowFrom":["9"]})", false, ""},
    {"root_not_object", "[1]", std::nullopt, false, ""},
};

class TelegramConfigured : public test::ChannelTest,
                           public ::testing::WithParamInterface<ConfiguredCase> {};

TEST_P(TelegramConfigured, Table) {
  const ConfiguredCase& c = GetParam();
  if (!c.config.empty()) write_config(c.config);
  if (c.creds) write_file(telegram_credentials(), *c.creds);
  test::CallOutcome out = call("check_telegram_configured");
  ASSERT_TRUE(out.ok) << out.error();
  // The answer is compared as text, which also fixes the order of its two members and rules out
  // further ones.
  EXPECT_EQ(out.text, fmt::format(R"({{"configured":{},"allowFrom":"{}"}})", c.configured,
                                  c.allow_from));
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TelegramConfigured, ::testing::ValuesIn(kConfiguredCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Bot API is a scripted loopback server that accepts every token.
class TelegramChannel : public test::ChannelTest {
 protected:
  // As a member, api_ is built before SetUp runs, so its port is already known here.
  void SetUp() override {
    ChannelTest::SetUp();
    ::setenv("MOSSLING_TELEGRAM_API_URL",
             fmt::format("http://127.0.0.1:{}", api_.port()).c_str(), 1);
  }
  test::ScriptedHttpServer api_{test::ScriptedResponse{
      .head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", .pieces = {R"({"ok":true})"}}};
};

TEST_F(TelegramChannel, AddWritesTheChannelAndHandsTheTokenOverIntact) {
  write_config(R"({"gateway":{"port":1}})");
  // Nothing in the token reaches a shell as code.
  const std::string token = " 123:A$(touch pwned)`touch pwned2`\"'x ";
  test::CallOutcome out = call("add_telegram_channel", {{"token", token}});
  ASSERT_TRUE(out.ok) << out.error();
  // The reported command masks the token, while the recorded arguments below must hold it whole.
  EXPECT_EQ(out.text, R"({"command":"tidewell channels add --channel telegram --account default )"
                      R"(--name \"Telegram\" --token '***'","output":"Added telegram account )"
                      R"(\"default\".\n","exit_code":0})");
  const json config = read_config();
  EXPECT_EQ(config["plugins"]["entries"]["telegram"]["enabled"], true);
  EXPECT_EQ(config["channels"]["telegram"]["dmPolicy"], "pairing");
  EXPECT_EQ(config["channels"]["telegram"]["allowFrom"], json::array());
  // The channel line gets the token as typed; the check trimmed it.
  EXPECT_EQ(config["channels"]["telegram"]["botToken"], token);
  // The plugin is enabled before the channel is added. The token arrives as one argument, with its
  // blanks, quotes and backquotes, which a shell would have split or run.
  EXPECT_EQ(tidewell_calls(),
            (std::vector<json>{
                {"config", "set", "plugins.entries.telegram.enabled", "true"},
                {"channels", "add", "--channel", "telegram", "--account", "default", "--name",
                 "Telegram", "--token", token}}));
  EXPECT_FALSE(fs::exists(sandbox().home() / "pwned"));
  EXPECT_FALSE(fs::exists(sandbox().home() / "pwned2"));
  ASSERT_EQ(api_.requests().size(), 1u);
  // Only the blanks at the ends are trimmed for the check; the one inside the token is sent as
  // %20.
  EXPECT_TRUE(api_.requests()[0].starts_with(
      "GET /bot123:A%24%28touch%20pwned%29%60touch%20pwned2%60%22%27x/getMe "));
  // The token shows nowhere in our own log.
  EXPECT_EQ(read_file(current_log_file()).find("touch"), std::string::npos);
}

// The page shows the channel line's output in its set-up log: an error that
// repeats the command line shows the token masked.
TEST_F(TelegramChannel, AnOutputThatRepeatsTheTokenShowsItMasked) {
  write_config(R"({"gateway":{"port":1}})");
  // The program lets `config set` succeed and fails only on `channels`. The token is its tenth
  // argument, after channels, add, --channel, telegram, --account, default, --name, Telegram and
  // --token; the braces are needed because a shell reads $10 as $1 followed by a 0.
  sandbox().write_program("tidewell",
                          "[ \"$1\" = channels ] || exit 0; echo \"Error: cannot add --token ${10}\" >&2; exit 1");
  test::CallOutcome out = call("add_telegram_channel", {{"token", "123:SECRETtoken"}});
  EXPECT_EQ(out.value["output"], "Error: cannot add --token ***\n") << out.text;
  EXPECT_EQ(out.value["exit_code"], 1);
}

TEST_F(TelegramChannel, PolicyIsForcedToPairing) {
  // An open policy, a number and null are all replaced, while the allowFrom list beside them stays
  // as it was.
  for (const char* policy : {R"("open")", "3", "null"}) {
    write_config(configured_with(fmt::format(R"("dmPolicy":{},"allowFrom":["a"])", policy)));
    test::CallOutcome out = call("add_telegram_channel", {{"token", "t"}});
    EXPECT_EQ(out.value["exit_code"], 0) << out.text;
    EXPECT_EQ(read_config()["channels"]["telegram"]["dmPolicy"], "pairing") << policy;
    EXPECT_EQ(read_config()["channels"]["telegram"]["allowFrom"], json::array({"a"}));
  }
}

TEST_F(TelegramChannel, UnchangedConfigKeepsItsBytes) {
  // A `config set` that fails leaves the file to us alone.
  ::setenv("TIDEWELL_FAKE_CONFIG_SET_EXIT", "4", 1);
  // Parsing the file and writing it again would lose the comment line, so its survival shows that
  // the text itself was kept.
  const std::string settled = "// keep me\n" + configured_with(R"("dmPolicy":"pairing")");
  write_config(settled);
  test::CallOutcome out = call("add_telegram_channel", {{"token", "t"}});
  EXPECT_EQ(out.value["command"], "enable telegram plugin");
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with("Failed to enable telegram plugin: "))
      << out.text;
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_EQ(config_text(), settled);
  // The channel line never ran.
  EXPECT_EQ(tidewell_calls().size(), 1u);
}

// A channel already set up needs no edit of ours before the gateway's
// command line writes the new token, and the gateway keeps the file's mode:
// the file others could read is made private all the same.
TEST_F(TelegramChannel, NewTokenLeavesTheConfigPrivate) {
  write_config(configured_with(R"("dmPolicy":"pairing","botToken":"old")"));
  fs::permissions(config_path(), fs::perms(0644));
  test::CallOutcome out = call("add_telegram_channel", {{"token", "new"}});
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  EXPECT_EQ(read_config()["channels"]["telegram"]["botToken"], "new");
  // The file holds the bot token, so reading and writing are left to its owner alone.
  EXPECT_EQ(fs::status(config_path()).permissions(), fs::perms(0600));
}

// A starting state that an add cannot work with, and the step that has to say so.
struct AddFailureCase {
  const char* name;
  const char* config;  // nullptr: no file
  bool unset_home;
  // The name of the step that gave up, not a gateway command line, since none has run by then.
  const char* command;
  const char* output;
};

// A missing HOME is reported under the add itself; the other rows pass the token check and stop at
// the config step. A value of the wrong type, such as a list at channels.telegram, is refused and
// not replaced by an object. The bad_json5 row gives only the start of the message, as the
// parser's own words follow it.
const AddFailureCase kAddFailures[] = {
    {"home_unset", "{}", true, "add_telegram_channel", "Env error: HOME not set"},
    {"no_config", nullptr, false, "ensure_telegram_channel_config",
     "Config error: Cannot read tidewell.json: No such file or directory (os error 2)"},
    {"bad_json5", "{a:", false, "ensure_telegram_channel_config",
     "Config error: Cannot parse tidewell.json: "},
    {"root_list", "[]", false, "ensure_telegram_channel_config",
     "Config error: tidewell.json root is not an object"},
    {"channels_text", R"({"channels":"none"})", false, "ensure_telegram_channel_config",
     "Config error: channels is not an object"},
    {"telegram_list", R"({"channels":{"telegram":[]}})", false, "ensure_telegram_channel_config",
     "Config error: channels.telegram is not an object"},
};

// It inherits the Bot API that accepts tokens, so these failures come from the environment or the
// config and not from the check.
class TelegramAddFailure : public TelegramChannel,
                           public ::testing::WithParamInterface<AddFailureCase> {};

TEST_P(TelegramAddFailure, AnswersItsStepAndLeavesTheFile) {
  const AddFailureCase& c = GetParam();
  if (c.config != nullptr) write_config(c.config);
  if (c.unset_home) ::unsetenv("HOME");
  test::CallOutcome out = call("add_telegram_channel", {{"token", "t"}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.value["command"], c.command);
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(c.output)) << out.text;
  EXPECT_EQ(out.value["exit_code"], 1);
  // The text is compared and not the parsed JSON, so a failing step may not even reformat the
  // file.
  if (c.config != nullptr) {
    EXPECT_EQ(config_text(), c.config);
  }
  // The config is examined before the plugin is enabled, so no row gets as far as running the
  // gateway.
  EXPECT_TRUE(tidewell_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, TelegramAddFailure, ::testing::ValuesIn(kAddFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TelegramChannel, RefusedTokenStopsBeforeAnythingElse) {
  // This server takes the place of the fixture's accepting one for both calls below.
  test::ScriptedHttpServer refusing(
      test::ScriptedResponse{.head = "HTTP/1.1 401 Unauthorized\r\n", .pieces = {"{}"}});
  ::setenv("MOSSLING_TELEGRAM_API_URL",
           fmt::format("http://127.0.0.1:{}", refusing.port()).c_str(), 1);
  write_config("{}");
  test::CallOutcome verify = call("verify_telegram_token", {{"token", "t"}});
  // The verify command passes on the check's own exit code, 22, whereas the add turns the same
  // refusal into a message for the user and exit code 1.
  EXPECT_EQ(verify.value["exit_code"], 22);
  test::CallOutcome out = call("add_telegram_channel", {{"token", "t"}});
  EXPECT_EQ(out.text, R"({"command":"verify telegram token","output":"Invalid bot token. )"
                      R"(Please check and try again.","exit_code":1})");
  // The config step would have put a dmPolicy into the empty object, so an unchanged file shows
  // that it never ran.
  EXPECT_EQ(config_text(), "{}");
  EXPECT_TRUE(tidewell_calls().empty());
}

// An offline user is told Telegram could not be reached, not that the token is bad.
TEST_F(TelegramChannel, AddTellsAnUnreachableTelegramFromARefusedToken) {
  test::ScriptedHttpServer refusing(
      test::ScriptedResponse{.head = "HTTP/1.1 404 Not Found\r\n", .pieces = {"{}"}});
  // Both rows stop at the same step with the same exit code, so only the output tells the user
  // which of the two happened.
  const struct {
    const char* name;
    std::uint16_t port;
    const char* output;
  } cases[] = {
      {"refused token", refusing.port(), "Invalid bot token. Please check and try again."},
      {"nothing listens", test::free_loopback_port(), "Could not reach Telegram: "},
  };
  write_config("{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("MOSSLING_TELEGRAM_API_URL", fmt::format("http://127.0.0.1:{}", c.port).c_str(), 1);
    test::CallOutcome out = call("add_telegram_channel", {{"token", "t"}});
    EXPECT_EQ(out.value["command"], "verify telegram token");
    EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(c.output)) << out.text;
    EXPECT_EQ(out.value["exit_code"], 1);
  }
  EXPECT_EQ(config_text(), "{}");
  EXPECT_TRUE(tidewell_calls().empty());
}

TEST_F(TelegramChannel, PairingListAndApproval) {
  // One request is waiting: approving the code AB-12 must put its id, 42, into the credentials
  // allow-file.
  write_file(sandbox().home() / ".tidewell" / "credentials" / "telegram-pairing.json",
             R"({"version":1,"requests":[{"id":"42","code":"AB-12","createdAt":"x",)"
             R"("lastSeenAt":"x","meta":{}}]})");
  test::CallOutcome list = call("list_telegram_pairing");
  EXPECT_EQ(list.value["command"], "tidewell pairing list telegram --json");
  EXPECT_EQ(json::parse(list.value["output"].get<std::string>())["requests"][0]["code"], "AB-12");

  // The blanks and then the double quotes around a pasted code are stripped. The reported command
  // shows the code in single quotes, but the argument recorded below is the bare AB-12.
  test::CallOutcome approved = call("approve_telegram_pairing", {{"code", " \"AB-12\" "}});
  EXPECT_EQ(approved.text, R"({"command":"tidewell pairing approve telegram 'AB-12' --notify",)"
                           R"("output":"Approved telegram sender 42.\n","exit_code":0})");
  EXPECT_EQ(json::parse(read_file(telegram_credentials()))["allowFrom"], json::array({"42"}));

  // An empty code keeps --notify in its place.
  test::CallOutcome empty = call("approve_telegram_pairing", {{"code", "\"\""}});
  EXPECT_EQ(empty.value["command"], "tidewell pairing approve telegram '' --notify");
  EXPECT_EQ(empty.value["exit_code"], 1);
  // Letters and digits of any script pass.
  call("approve_telegram_pairing", {{"code", "Αβ-١٢"}});
  // The empty code is among the recorded runs, so it is the gateway that turns it down and not a
  // check of ours.
  EXPECT_EQ(tidewell_calls(),
            (std::vector<json>{{"pairing", "list", "telegram", "--json"},
                               {"pairing", "approve", "telegram", "AB-12", "--notify"},
                               {"pairing", "approve", "telegram", "", "--notify"},
                               {"pairing", "approve", "telegram", "Αβ-١٢", "--notify"}}));
}

TEST_F(TelegramChannel, MalformedPairingCodesRunNothing) {
  // Blanks, quotes and shell signs within a code are refused, and so is a leading dash, which the
  // gateway could take for an option. A dash further in is fine, as in AB-12. The quote in the
  // last code is not at an end, so it is not stripped.
  for (const char* code : {"A B", "it's", "a;b", "a$b", "--help", "-1", "a\"b c"}) {
    test::CallOutcome out = call("approve_telegram_pairing", {{"code", code}});
    EXPECT_EQ(out.text, R"({"command":"approve_telegram_pairing","output":"Invalid pairing )"
                        R"(code format.","exit_code":1})")
        << code;
  }
  EXPECT_TRUE(tidewell_calls().empty());
}


// A cancelled or failed set-up puts back what it changed in tidewell.json,
// where it is still as the set-up left it; a completed one keeps it.
struct PutBackCase {
  const char* name;
  const char* config;
  const char* ends;      // "channels add fails", "config set fails", "cancelled", "added again, then cancelled", "approved, then disconnected"
  const char* meanwhile;  // a JSON object merged into the file after the add, or ""
  const char* expected;   // the whole file afterwards, as JSON
};

// The set-up changes two of these values, enabled from false to true and dmPolicy from open to
// pairing. The gateway's port and the allowFrom list must come through every ending as they are.
constexpr const char* kOwnValues =
    R"({"gateway":{"port":1},"plugins":{"entries":{"telegram":{"enabled":false}}},)"
    R"("channels":{"telegram":{"dmPolicy":"open","allowFrom":["a"]}}})";

// A value goes back only while it is still what the set-up wrote. In
// policy_changed_since_cancelled the add turns open into pairing and the user then picks
// allowlist: the cancel leaves allowlist alone but returns enabled to false. Where the file had no
// plugin or channel entry, the objects made to hold the new values go too. After an approval the
// set-up is complete, so the disconnect drops the token and keeps the rest.
const PutBackCase kPutBackCases[] = {
    {"absent_channels_add_fails", R"({"gateway":{"port":1}})", "channels add fails", "",
     R"({"gateway":{"port":1}})"},
    {"own_values_config_set_fails", kOwnValues, "config set fails", "", kOwnValues},
    {"own_values_cancelled", kOwnValues, "cancelled", "", kOwnValues},
    {"absent_cancelled", R"({"gateway":{"port":1}})", "cancelled", "", R"({"gateway":{"port":1}})"},
    // The gateway's own line makes the plugin entry where the file held null.
    {"null_and_number_cancelled", R"({"plugins":null,"channels":{"telegram":{"dmPolicy":7,"allowFrom":"x"}}})",
     "cancelled", "", R"({"plugins":null,"channels":{"telegram":{"dmPolicy":7,"allowFrom":"x"}}})"},
    {"policy_changed_since_cancelled", kOwnValues, "cancelled",
     R"({"channels":{"telegram":{"dmPolicy":"allowlist"}}})",
     R"({"gateway":{"port":1},"plugins":{"entries":{"telegram":{"enabled":false}}},)"
     R"("channels":{"telegram":{"dmPolicy":"allowlist","allowFrom":["a"]}}})"},
    // The user's own value set between two set-ups is the one a cancel gives back.
    {"policy_changed_between_set_ups_cancelled", kOwnValues, "added again, then cancelled",
     R"({"channels":{"telegram":{"dmPolicy":"allowlist"}}})",
     R"({"gateway":{"port":1},"plugins":{"entries":{"telegram":{"enabled":false}}},)"
     R"("channels":{"telegram":{"dmPolicy":"allowlist","allowFrom":["a"]}}})"},
    {"policy_set_between_set_ups_over_absent_cancelled", R"({"gateway":{"port":1}})", "added again, then cancelled",
     R"({"channels":{"telegram":{"dmPolicy":"open"}}})",
     R"({"gateway":{"port":1},"channels":{"telegram":{"dmPolicy":"open"}}})"},
    {"own_values_approved_then_disconnected", kOwnValues, "approved, then disconnected", "",
     R"({"gateway":{"port":1},"plugins":{"entries":{"telegram":{"enabled":true}}},)"
     R"("channels":{"telegram":{"dmPolicy":"pairing","allowFrom":["a"],"name":"Telegram"}}})"},
};

class TelegramPutBack : public TelegramChannel, public ::testing::WithParamInterface<PutBackCase> {};

TEST_P(TelegramPutBack, Table) {
  const PutBackCase& c = GetParam();
  write_config(c.config);
  const std::string ends = c.ends;
  if (ends == "channels add fails") {
    fs::remove(sandbox().bin() / "tidewell");
    sandbox().write_program("tidewell", fmt::format("[ \"$1 $2\" = \"channels add\" ] && exit 1\nexec {} \"$@\"",
                                                    test::shell_quote(TIDEWELL_BIN)));
  }
  // Here the add stops at enabling the plugin, when the config step has already had its turn at
  // the policy.
  if (ends == "config set fails") ::setenv("TIDEWELL_FAKE_CONFIG_SET_EXIT", "4", 1);
  test::CallOutcome added = call("add_telegram_channel", {{"token", "123:abc"}});
  ASSERT_TRUE(added.ok) << added.error();
  // These endings start from an add that succeeded. The two failing ones go to the else branch,
  // where no logout is called: the add has to put the file back by itself.
  if (ends.ends_with("cancelled") || ends.starts_with("approved")) {
    ASSERT_EQ(added.value["exit_code"], 0) << added.text;
    if (*c.meanwhile != '\0') {
      json config = read_config();
      // A merge patch goes into objects member by member and replaces other values, so it changes
      // dmPolicy and leaves the token and the plugin entry in place.
      config.merge_patch(json::parse(c.meanwhile));
      write_config(config.dump());
    }
    if (ends.starts_with("added again")) {
      // The second add finds the user's value and must remember that one. Starting from open, the
      // policy goes to pairing, to the user's allowlist and to pairing again, and the cancel gives
      // back allowlist. The plugin was still as the first add left it, so it returns to the false
      // from before both.
      EXPECT_EQ(call("add_telegram_channel", {{"token", "123:abc"}}).value["exit_code"], 0);
    }
    if (ends.starts_with("approved")) {
      write_file(sandbox().home() / ".tidewell" / "credentials" / "telegram-pairing.json",
                 R"({"version":1,"requests":[{"id":"42","code":"AB-12","createdAt":"x",)"
                 R"("lastSeenAt":"x","meta":{}}]})");
      EXPECT_EQ(call("approve_telegram_pairing", {{"code", "AB-12"}}).value["exit_code"], 0);
    }
    // The same command cancels an unfinished set-up and disconnects a finished one; the approval
    // above is what makes the difference.
    EXPECT_EQ(call("logout_channel", {{"channel", "telegram"}}).value["exit_code"], 0);
  } else {
    EXPECT_EQ(added.value["exit_code"], 1) << added.text;
  }
  // The files are compared as JSON, so layout and the order of members do not count.
  EXPECT_EQ(read_config(), json::parse(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, TelegramPutBack, ::testing::ValuesIn(kPutBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Bot API that holds its one answer until the test lets it go.
class HeldBotApi {
 public:
  // The socket is listening before the thread starts and the port is known when the constructor
  // returns, so a client may connect at once and wait in the queue.
  HeldBotApi() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = test::loopback(0);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The release ends a wait for the test, and the shutdown wakes a thread still waiting for a
  // connection, so the join returns even if no request ever came. The socket is closed last
  // because the thread may use it until then.
  ~HeldBotApi() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Becomes true once the request has been taken in, which tells the test that a token check is
  // under way and waiting.
  bool asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  // The test and the destructor may both call this; the flag stays set, so a second call changes
  // nothing.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Takes a single connection, so one held server can answer one check.
  void serve() {
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string request;
    char buf[4096];
    // A read may bring only part of the request, so it goes on to the blank line that ends the
    // headers, or until the client closes or the read fails.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::read(conn, buf, sizeof buf);
      if (got <= 0) break;
      request.append(buf, static_cast<std::size_t>(got));
    }
    std::unique_lock lock(mu_);
    asked_ = true;
    // The wait gives up mu_ while it sleeps, so asked() and release() can take it. The condition
    // also covers a release that came before the wait and a wake-up without one.
    cv_.wait(lock, [this] { return released_; });
    // The length of 11 is that of the body, {"ok":true}, and must change with it.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}";
    (void)::write(conn, answer.data(), answer.size());
    ::close(conn);
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Guards asked_ and released_, which the serving thread and the test both use.
  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool released_ = false;
  std::thread thread_;
};

// A set-up left while its token is checked (cancelled, then started anew, or
// only cancelled) must not add its channel once the check answers: the
// gateway would keep that token while the page says another is configured.
TEST_F(TelegramChannel, ALateStepOfAnEarlierSetUpNeverTakesTheNewerOnesPlace) {
  for (const char* after : {"a newer set-up", "a cancel"}) {
    SCOPED_TRACE(after);
    write_config(R"({"gateway":{"port":1}})");
    HeldBotApi held;
    ::setenv("MOSSLING_TELEGRAM_API_URL", fmt::format("http://127.0.0.1:{}", held.port()).c_str(), 1);
    // This add runs alongside the test, because call() would not return until the held server had
    // answered.
    test::PendingCall first(app, "add_telegram_channel", CommandArgs::from_json({{"token", "111:first"}}));
    // The address is changed only after the first check has reached the held server; otherwise
    // that check could read the new address and be answered at once.
    ASSERT_TRUE(test::eventually([&] { return held.asked(); }));
    ::setenv("MOSSLING_TELEGRAM_API_URL", fmt::format("http://127.0.0.1:{}", api_.port()).c_str(), 1);
    if (std::string_view(after) == "a newer set-up") {
      // The newer set-up runs to its end while the first still waits for its answer.
      EXPECT_EQ(call("add_telegram_channel", {{"token", "222:second"}}).value["exit_code"], 0);
    } else {
      // No channel has been written yet, but the cancel must still put the waiting add out of
      // date.
      call("logout_channel", {{"channel", "telegram"}});
    }
    // The held server now accepts the first token, so nothing but having been overtaken can stop
    // that add.
    held.release();
    test::CallOutcome late = first.wait();
    EXPECT_EQ(late.value["output"], "A newer Telegram set-up took the place of this one.") << late.text;
    EXPECT_EQ(late.value["exit_code"], 1);
    const json config = read_config();
    // A missing member gives a null pointer here, which is what the cancel case expects.
    const json* token = find_json_path(config, {"channels", "telegram", "botToken"});
    if (std::string_view(after) == "a newer set-up") {
      ASSERT_NE(token, nullptr);
      // Finding 111:first here would mean that the late step had written over the newer channel.
      EXPECT_EQ(*token, "222:second");
    } else {
      EXPECT_EQ(token, nullptr);
      // Not only the token must be absent: the late add may not leave a policy or a plugin entry
      // behind either.
      EXPECT_EQ(config, json::parse(R"({"gateway":{"port":1}})"));
    }
  }
}

}  // namespace
}  // namespace mossling
