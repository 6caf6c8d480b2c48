// The stand-in's command line against a temporary HOME.
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace standin_test {
namespace {

using nlohmann::json;

// Runs the command-line program against a temporary home and checks its exit code, its output and
// the files it leaves. A test may seed the configuration with write_file, runs commands through
// tw, then reads the result back with config_json, so the file on disk is the state that
// successive commands share. Each test has its own fixture and starts with an empty home, but
// within a test the order matters: a later command sees what an earlier one wrote. The quoting
// test calls run directly, to put a login shell in between.
class TidewellCli : public ::testing::Test {
 protected:
  fs::path config() const { return home_.path() / ".tidewell" / "tidewell.json"; }
  // Callers list only what follows the program name. The environment is built anew on each call,
  // so a knob in extra lasts for one run.
  RunResult tw(std::vector<std::string> args, const Env& extra = {}, const std::string& input = "") {
    args.insert(args.begin(), TIDEWELL_BIN);
    return run(args, base_env(home_.path(), extra), input);
  }
  // The default parser refuses comments and bare keys and throws, so reading the file after a set
  // also checks that strict JSON was written back, even over a JSON5 file.
  json config_json() { return json::parse(read_file(config())); }

  TempDir home_;
};

TEST_F(TidewellCli, ConfigSetThenGetKeepsOtherKeysAndReadsJson5) {
  write_file(config(), "// written by hand\n{\n  gateway: {port: 28001, mode: 'local',},\n  'x-keep': [1, 2,],\n}\n");
  auto set = tw({"config", "set", "skills.load.watch", "true"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "Updated skills.load.watch.\n");

  auto get = tw({"config", "get", "skills.load.watch"});
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "true\n");
  json doc = config_json();
  EXPECT_EQ(doc["gateway"], json({{"mode", "local"}, {"port", 28001}}));
  // Braces around two numbers make an array; nlohmann makes an object only when each element is a
  // pair that starts with a string.
  EXPECT_EQ(doc["x-keep"], json({1, 2}));
}

struct ValueCase {
  const char* value;
  json stored;
  const char* printed;
};

class ConfigValues : public TidewellCli, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ConfigValues, ValueTextIsJson5WhenItParsesElseAString) {
  const auto& c = GetParam();
  // The home is empty, so this set must create the file and the parent object a.
  ASSERT_EQ(tw({"config", "set", "a.b", c.value}).exit_code, 0);
  EXPECT_EQ(config_json()["a"]["b"], c.stored);
  EXPECT_EQ(tw({"config", "get", "a.b"}).out, c.printed);
}

// The first two values parse and are stored as a boolean and a number; qm_0123abcd and it's do not
// parse and stay strings, printed without quotes. The last is an object: it comes back as indented
// strict JSON, its bare keys quoted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigValues,
    ::testing::Values(ValueCase{"true", true, "true\n"}, ValueCase{"9222", 9222, "9222\n"},
                      ValueCase{"qm_0123abcd", "qm_0123abcd", "qm_0123abcd\n"},
                      ValueCase{"it's", "it's", "it's\n"},
                      ValueCase{"{cdpPort: 9222, color: '#4285F4'}", json({{"cdpPort", 9222}, {"color", "#4285F4"}}),
                                "{\n  \"cdpPort\": 9222,\n  \"color\": \"#4285F4\"\n}\n"}));

TEST_F(TidewellCli, ConfigErrorsExitOne) {
  // This creates the file, so the mode checked next is that of a new one. Its content is also the
  // baseline that the failing commands must leave alone.
  ASSERT_EQ(tw({"config", "set", "gateway.port", "18789"}).exit_code, 0);
  // A new file holds credentials: not readable by others.
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // 077 selects the permission bits of group and others: 0600 & 077 is 0, while 0644 & 077 is 044
  // and would fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
  auto missing = tw({"config", "get", "gateway.auth.token"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Config path not found: gateway.auth.token\n");
  EXPECT_EQ(tw({"config", "set", "gateway.port.x", "1"}).exit_code, 1);  // segment on a number
  EXPECT_EQ(tw({"config", "set", "", "1"}).exit_code, 1);
  EXPECT_EQ(tw({"config", "set", "a..b", "1"}).exit_code, 1);
  EXPECT_EQ(config_json(), json({{"gateway", {{"port", 18789}}}}));
}

// models set writes agents.defaults.model.primary by the same rule as config
// set: a member on the way of another type is an error naming it, the file
// untouched; never an abort.
TEST_F(TidewellCli, ModelsSetOverConfigsOfOtherShapes) {
  struct Case {
    const char* config;  // nullptr: no file
    const char* err;     // nullptr: success
    json model;          // agents.defaults.model afterwards, on success
  } cases[] = {
      {nullptr, nullptr, {{"primary", "a/b"}}},
      {"{agents: {defaults: {model: {primary: 'x/y', fallbacks: ['z']}}}}", nullptr,
       {{"fallbacks", {"z"}}, {"primary", "a/b"}}},
      {"{agents: {defaults: {model: null}}}", nullptr, {{"primary", "a/b"}}},
      {"{agents: {defaults: {model: 'anthropic/x'}}}",
       "Cannot set agents.defaults.model.primary: agents.defaults.model is not an object\n", nullptr},
      {"{agents: {defaults: []}}", "Cannot set agents.defaults.model.primary: agents.defaults is not an object\n",
       nullptr},
      {"{agents: 5}", "Cannot set agents.defaults.model.primary: agents is not an object\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no file");
    // The rows share one home, so the file of the row before must go. On the first row there is
    // none, and fs::remove then returns false without an error.
    fs::remove(config());
    if (c.config) write_file(config(), c.config);
    auto r = tw({"models", "set", "a/b"});
    if (c.err) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.err);
      // Compared as text, not as parsed JSON: writing the same data out again would quote the bare
      // keys and be caught here.
      EXPECT_EQ(read_file(config()), c.config);
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "Default model set to a/b.\n");
      // In the second row primary changes from x/y to a/b while fallbacks keeps z. A null model
      // counts as absent and is replaced by an object.
      EXPECT_EQ(config_json()["agents"]["defaults"]["model"], c.model);
    }
  }
}

TEST_F(TidewellCli, ForcedConfigSetFailureOnlyForMatchingLine) {
  Env knobs = {{"TIDEWELL_FAKE_CONFIG_SET_EXIT", "3"},
               {"TIDEWELL_FAKE_CONFIG_SET_EXIT_IF", "plugins.entries.whatsapp.enabled false"}};
  EXPECT_EQ(tw({"config", "set", "plugins.entries.whatsapp.enabled", "false"}, knobs).exit_code, 3);
  EXPECT_EQ(tw({"config", "set", "plugins.entries.telegram.enabled", "false"}, knobs).exit_code, 0);
  // The telegram set has created plugins.entries by now, so this looks into a real object and
  // shows that the forced failure wrote nothing.
  EXPECT_FALSE(config_json()["plugins"]["entries"].contains("whatsapp"));
}

TEST_F(TidewellCli, ArgvArrivesUnquotedThroughTheLoginShell) {
  fs::path rec = home_.path() / "record.jsonl";
  Env env = base_env(home_.path(), {{"TIDEWELL_FAKE_RECORD", rec.string()}});
  // In the shell text '\'' closes the quote, adds an apostrophe and opens it again, so the path
  // must arrive as one argument with a plain apostrophe.
  auto r = run({"/bin/zsh", "-lc", R"(tidewell config set 'plugins.entries.it'\''s.enabled' 'true')"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The other way to quote an apostrophe, inside double quotes. The text is an argument of printf
  // and not its format, so %s must come through as it stands, and the empty session argument must
  // not get lost.
  r = run({"/bin/zsh", "-lc", R"(printf '%s\n' 'don'"'"'t %s' | tidewell --session '' 2>&1)"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "You said: don't %s\n");

  std::vector<json> lines;
  std::istringstream in(read_file(rec));
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["argv"], json({"config", "set", "plugins.entries.it's.enabled", "true"}));
  EXPECT_TRUE(lines[0]["stdin"].is_null());
  EXPECT_EQ(lines[0]["env"]["HOME"], home_.path().string());
  EXPECT_EQ(lines[1]["argv"], json({"--session", ""}));
  EXPECT_EQ(lines[1]["stdin"], "don't %s\n");
  EXPECT_EQ(config_json()["plugins"]["entries"]["it's"]["enabled"], true);
}

TEST_F(TidewellCli, StdinChatRecordsTheTurnUnderTheStateDir) {
  fs::path state = home_.path() / "gw-state";
  // No shell expands this value, so the program itself must trim the spaces and replace ~ with
  // HOME to reach the gw-state folder.
  auto r = tw({"--session", "agent:work:mossling-42"}, {{"TIDEWELL_STATE_DIR", "  ~/gw-state "}}, "ping\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "You said: ping\n");
  fs::path dir = state / "agents" / "work" / "sessions";
  json index = json::parse(read_file(dir / "sessions.json"));
  const json& entry = index.at("agent:work:mossling-42");
  std::string id = entry.at("sessionId");
  EXPECT_GT(entry.at("updatedAt").get<long long>(), 0);
  // The index leads to the transcript: sessionId is the file's name, and each line in it is one
  // JSON value.
  std::istringstream lines(read_file(dir / (id + ".jsonl")));
  std::vector<json> parsed;
  for (std::string l; std::getline(lines, l);) parsed.push_back(json::parse(l));
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0]["type"], "session");
  EXPECT_EQ(parsed[1]["message"]["role"], "user");
  // The stored text has a prefix ending in "] " before the input, so the test looks for that join
  // instead of comparing the whole.
  EXPECT_NE(parsed[1]["message"]["content"][0]["text"].get<std::string>().find("] ping"), std::string::npos);
  EXPECT_EQ(parsed[2]["message"]["content"][0]["text"], "You said: ping");
  EXPECT_TRUE(parsed[2]["message"]["usage"].contains("output_tokens"));
}

TEST_F(TidewellCli, TelegramChannelAddPairingAndLogout) {
  auto add = tw({"channels", "add", "--channel", "telegram", "--account", "default", "--name", "Telegram",
                 "--token", "123:ab\"c"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "Added telegram account \"default\".\n");
  EXPECT_EQ(config_json()["channels"]["telegram"]["botToken"], "123:ab\"c");
  EXPECT_EQ(tw({"channels", "add", "--channel", "telegram", "--token", ""}).exit_code, 1);

  fs::path creds = home_.path() / ".tidewell" / "credentials";
  write_file(creds / "telegram-pairing.json",
             R"({"version":1,"requests":[{"id":"123456789","code":"K7Q2M9XA","createdAt":"2026-03-01T09:00:00.000Z","meta":{"username":"alice"}}]})");
  auto list = tw({"pairing", "list", "telegram", "--json"});
  ASSERT_EQ(list.exit_code, 0);
  EXPECT_EQ(json::parse(list.out)["requests"][0]["code"], "K7Q2M9XA");

  // The wrong code goes first, so the approval after it also shows that a failed attempt leaves
  // the request pending.
  auto wrong = tw({"pairing", "approve", "telegram", "NOPE", "--notify"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "No pending pairing request found for code: NOPE\n");
  // The code is stored in upper case and given in lower case, so the match must ignore case.
  // Approval moves the sender's id to the allow list and takes the request off the pending one.
  auto ok = tw({"pairing", "approve", "telegram", "k7q2m9xa", "--notify"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "Approved telegram sender 123456789.\n");
  EXPECT_EQ(json::parse(read_file(creds / "telegram-default-allowFrom.json")),
            json({{"allowFrom", {"123456789"}}, {"version", 1}}));
  EXPECT_TRUE(json::parse(tw({"pairing", "list", "telegram", "--json"}).out)["requests"].empty());

  EXPECT_EQ(tw({"channels", "logout", "--channel", "telegram"}).out, "Logged out telegram.\n");
  EXPECT_FALSE(config_json()["channels"]["telegram"].contains("botToken"));
  // The token is already gone, so a repeated logout is an error, as it is for a channel that was
  // not added.
  EXPECT_EQ(tw({"channels", "logout", "--channel", "telegram"}).exit_code, 1);
  EXPECT_EQ(tw({"channels", "logout", "--channel", "whatsapp"}).exit_code, 1);
}

}  // namespace
}  // namespace standin_test
