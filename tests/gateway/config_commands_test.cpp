#include "gateway/config_commands.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/log.hpp"
#include "gateway/gateway_test_support.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The managed profile as the table's texts spell it. The port is a number here, which the two port
// rows depend on: "9222" and 9222.0 both have to be rewritten to this form.
constexpr const char* kProfile = R"({"cdpPort":9222,"color":"#4285F4","driver":"tidewell"})";

// One row of the table. `after` and `refusal` are independent: a row with both expects exit 1 and
// a changed file, because the parts that can be enforced are still written. `name` becomes part of
// the test's name, so it has to be unique and made of letters, digits and underscores.
struct SanitizeCase {
  const char* name;
  const char* before;
  const char* after;  // nullptr: the file is left byte for byte as it was
  const char* refusal = nullptr;  // the answer's text when the browser section cannot be enforced (exit 1)
  const char* kept = nullptr;     // the user's plugins value named after "Kept: " in a success
};

// PROFILE in these texts is a placeholder that with_profile fills in before use. The first row
// spells its profile out, with a comment and loose spacing, so that a needless rewrite of a sound
// file would show up as changed bytes.
const SanitizeCase kSanitizeCases[] = {
    {"already_sound",
     R"({"browser": {"defaultProfile": "tidewell", "profiles": {"tidewell": {"cdpPort": 9222,)"
     R"( "color": "#4285F4", "driver": "tidewell"}}}, // keep me
         "plugins": {"allow": ["browser", "memory-core"]}})",
     nullptr},
    {"empty_config", "{}",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
    {"browser_not_object", R"({"browser":"off","plugins":{"allow":["browser","memory-core"]}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
    {"extra_member_in_managed_profile",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":{"cdpPort":9222,)"
     R"("color":"#4285F4","driver":"tidewell","userDataDir":"/x"}}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
    {"port_as_text_is_different",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":{"cdpPort":"9222",)"
     R"("color":"#4285F4","driver":"tidewell"}}},"plugins":{"allow":["browser","memory-core"]}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
    {"port_as_float_is_different",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":{"cdpPort":9222.0,)"
     R"("color":"#4285F4","driver":"tidewell"}}},"plugins":{"allow":["browser","memory-core"]}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
    {"chrome_profile_removed",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"chrome":{"cdpPort":9333},)"
     R"("tidewell":PROFILE}},"plugins":{"allow":["browser","memory-core"]}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
    {"allow_list_appended_in_order",
     R"({"browser":{"defaultProfile":"chrome","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["x"]}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["x","browser","memory-core"]}})"},
    // A section of another type is the user's: left alone (and its rules
    // skipped) and named; profiles that cannot hold the managed one are told.
    {"profiles_and_allow_of_other_types",
     R"({"browser":{"profiles":[]},"plugins":{"allow":"all"}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":[]},"plugins":{"allow":"all"}})",
     "Cannot enforce the browser config in tidewell.json: browser.profiles is an array, not an object. "
     "Kept: plugins.allow (plugins.allow is a text, not an array)"},
    {"plugins_not_object",
     R"({"browser":{"defaultProfile":"tidewell","profiles":)"
     R"({"tidewell":PROFILE}},"plugins":3})",
     nullptr, nullptr, "plugins.allow (plugins is a number, not an object)"},
    {"allow_of_another_type_beside_a_change",
     R"({"browser":{"defaultProfile":"chrome","profiles":{"tidewell":PROFILE}},"plugins":{"allow":"*"}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},"plugins":{"allow":"*"}})",
     nullptr, "plugins.allow (plugins.allow is a text, not an array)"},
    // Null is no value of the user's: the list is made.
    {"plugins_null",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},"plugins":{"allow":null}})",
     R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}},)"
     R"("plugins":{"allow":["browser","memory-core"]}})"},
};

// "qm_" and 64 lowercase hexadecimal digits.
bool is_gateway_token(std::string_view t) {
  // The length is 3 for the prefix plus 64 digits. It is tested first because substr(3) throws on
  // a text shorter than three characters; the && stops before reaching it.
  return t.size() == 67 && t.starts_with("qm_") &&
         t.substr(3).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string with_profile(std::string text) {
  // Each search starts again from the front, which ends only because kProfile does not itself
  // contain PROFILE. The 7 is the placeholder's length, and a text without the placeholder comes
  // back unchanged.
  for (std::size_t at = text.find("PROFILE"); at != std::string::npos; at = text.find("PROFILE"))
    text.replace(at, 7, kProfile);
  return text;
}

class SanitizeBrowserConfig : public test::AppTest,
                              public ::testing::WithParamInterface<SanitizeCase> {};

// Runs one row: the text is written, the command is called once, then the answer is checked before
// the file. A refusal fixes the whole output, so the two success messages are compared only in
// rows without one.
TEST_P(SanitizeBrowserConfig, Table) {
  const SanitizeCase& c = GetParam();
  const fs::path path = tidewell_config_path(sandbox().home().string());
  const std::string before = with_profile(c.before);
  write_file(path, before);
  test::CallOutcome out = call("sanitize_tidewell_browser_config");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.value["command"], "sanitize browser config");
  EXPECT_EQ(out.value["exit_code"], c.refusal ? 1 : 0);
  if (c.refusal) {
    EXPECT_EQ(out.value["output"], c.refusal);
  }
  // The suffix is joined to either success message. The plugins_not_object row, for example,
  // expects "No browser config changes needed. Kept: plugins.allow (plugins is a number, not an
  // object)".
  const std::string kept = c.kept ? fmt::format(". Kept: {}", c.kept) : "";
  if (c.after == nullptr) {
    if (!c.refusal) {
      EXPECT_EQ(out.value["output"], "No browser config changes needed" + kept);
    }
    // Raw bytes are compared here, not parsed JSON, so lost comments or changed spacing would fail
    // as well.
    EXPECT_EQ(read_file(path), before);
  } else {
    if (!c.refusal) {
      EXPECT_EQ(out.value["output"], "Updated browser config" + kept);
    }
    // Compared as text: JSON equality takes 9222.0 for 9222.
    EXPECT_EQ(json::parse(read_file(path)).dump(), json::parse(with_profile(c.after)).dump());
    // Exactly one log line is expected for each written file, and that includes the refused row
    // whose defaultProfile was still set.
    EXPECT_EQ(
        test::log_lines_containing(
            fmt::format("sanitize_browser_config: browser config enforced in {}", path.string()))
            .size(),
        1u);
  }
}

// The row's name replaces the default numeric suffix, so a failure names its case, such as
// already_sound, and a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, SanitizeBrowserConfig, ::testing::ValuesIn(kSanitizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ConfigCommands : public test::GatewayTest {};

// A missing file counts as nothing to do and is not created, while a missing home directory is a
// failure, since the path cannot be worked out without it.
TEST_F(ConfigCommands, SanitizeWithoutAFileOrHome) {
  fs::remove(config_path());
  test::CallOutcome out = call("sanitize_tidewell_browser_config");
  // The whole answer is compared as text, which also fixes the order of its members: command,
  // output, exit_code.
  EXPECT_EQ(out.text, R"({"command":"sanitize browser config",)"
                      R"("output":"No browser config changes needed","exit_code":0})");
  EXPECT_FALSE(fs::exists(config_path()));

  ::unsetenv("HOME");
  out = call("sanitize_tidewell_browser_config");
  EXPECT_EQ(out.text,
            R"({"command":"sanitize browser config","output":"HOME not set","exit_code":1})");
}

// A file that cannot be read or parsed is told, never answered as needing no change.
TEST_F(ConfigCommands, SanitizeOfAFileItCannotReadIsAFailure) {
  // The brace is never closed, so parsing fails. The file must keep this text afterwards, since a
  // rewrite would destroy what the user was editing.
  write_file(config_path(), "{browser: ");
  test::CallOutcome out = call("sanitize_tidewell_browser_config");
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with("Cannot parse tidewell.json: ")) << out.text;
  EXPECT_EQ(read_file(config_path()), "{browser: ");

  // A directory in the file's place makes reading fail for root too, where removed permissions
  // would not. The file has to go first, because create_directory does not replace one.
  fs::remove(config_path());
  fs::create_directory(config_path());
  out = call("sanitize_tidewell_browser_config");
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with("Cannot read tidewell.json: ")) << out.text;
}

// The configuration is a link to a file whose name leaves no room for the temporary
// file beside it: the write fails for every user, root included.
TEST_F(ConfigCommands, SanitizeWriteFailureIsLoggedAndAnsweredAsAFailure) {
  // A file name on common Linux file systems holds at most 255 bytes. With 250 taken, the file
  // itself can be created, but a longer temporary name built from it cannot.
  const fs::path real = sandbox().root() / std::string(250, 'c');
  write_file(real, "{}");
  fs::remove(config_path());
  fs::create_symlink(real, config_path());
  test::CallOutcome out = call("sanitize_tidewell_browser_config");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.value["command"], "sanitize browser config");
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_EQ(out.value["output"], "Cannot write tidewell.json: File name too long (os error 36)");
  EXPECT_EQ(read_file(real), "{}");
  // The failure is logged once, as a warning, and the message names the link the application was
  // given, not the long file it points to.
  std::vector<json> warn = test::log_lines_containing("sanitize_browser_config: failed to write ");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["l"], "WARN");
  EXPECT_EQ(warn[0]["m"], fmt::format("sanitize_browser_config: failed to write {}: File name too "
                                      "long (os error 36)",
                                      config_path().string()));
}

// The gateway's command line sets 100 keys while the application keeps enforcing
// the browser section and editing the file: no key is lost.
TEST_F(ConfigCommands, EditsFromTheGatewaysCommandLineAreNeverLost) {
  // The two writers are a shell loop in a child process and this test's own loop. Both read,
  // change and write the same file, so an edit based on a stale copy would drop a key the other
  // had just added.
  constexpr int kKeys = 100;
  write_file(config_path(), "{}");
  SpawnOptions options;
  // `|| exit 1` ends the loop at the first failed set, so a refused edit shows in the exit status
  // and is not mistaken for a lost key.
  options.argv = {"/bin/sh", "-c",
                  fmt::format("i=0; while [ $i -lt {} ]; do tidewell config set x.k$i v$i >/dev/null || exit 1; "
                              "i=$((i+1)); done",
                              kKeys)};
  Result<ChildProcess> other = ChildProcess::spawn(options);
  ASSERT_TRUE(other.ok()) << other.error();
  const std::string home = sandbox().home().string();
  // There is no pause between rounds, which keeps the two writers colliding as often as possible.
  // The child's end is checked before editing, so the test's last write may come before or after
  // the child's last key.
  for (;;) {
    Result<std::optional<ExitStatus>> done = other->try_wait();
    ASSERT_TRUE(done.ok());
    if (*done) {
      EXPECT_EQ((*done)->exit_code_or_one(), 0);
      break;
    }
    // Undo the browser rule so that the next enforcement writes again.
    ASSERT_TRUE(edit_tidewell_config(home, [](json& root) -> Result<bool> {
                  root["browser"]["defaultProfile"] = "other";
                  return true;
                }).ok());
    ASSERT_TRUE(sanitize_browser_config(home).ok());
  }
  const json config = read_config();
  for (int i = 0; i < kKeys; ++i) {
    // A lost key reads as the empty default, which differs from the expected text: k7 must hold
    // v7. The index is printed with the failure.
    EXPECT_EQ(config["x"].value(fmt::format("k{}", i), ""), fmt::format("v{}", i)) << i;
  }
}

// Twenty tokens go into a set, which drops duplicates; a final size of 20 therefore means that no
// two were equal.
TEST(GatewayToken, FormatAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Result<std::string> token = generate_gateway_token();
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(token->size(), 67u);
    EXPECT_TRUE(is_gateway_token(*token)) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The stand-in records how it was called: each text arrives as one argument,
// however it is quoted.
TEST_F(ConfigCommands, GetAndSetQuoteTheirTexts) {
  const fs::path record = sandbox().root() / "record.jsonl";
  set_knob("TIDEWELL_FAKE_RECORD", record.string());

  test::CallOutcome set = call("run_tidewell_config_set", {{"key", "it's"}, {"value", "true"}});
  ASSERT_TRUE(set.ok) << set.error();
  // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
  // added and the text opened again: it's becomes 'it'\''s'. The doubled backslashes here belong
  // to the C++ literal.
  EXPECT_EQ(set.value["command"], "tidewell config set 'it'\\''s' 'true'");
  EXPECT_EQ(set.value["output"], "Updated it's.\n");
  EXPECT_EQ(set.value["exit_code"], 0);

  // This reads back the value stored by the set above, so the order of the two calls matters. The
  // backslash is doubled in the expected text because the answer is JSON.
  test::CallOutcome get = call("run_tidewell_config_get", {{"key", "it's"}});
  EXPECT_EQ(get.text, R"({"command":"tidewell config get 'it'\\''s'","output":"true\n",)"
                      R"("exit_code":0})");
  // An unknown path is an ordinary record with exit code 1; the call itself still succeeds.
  test::CallOutcome missing = call("run_tidewell_config_get", {{"key", "no.such"}});
  EXPECT_EQ(missing.value["output"], "Config path not found: no.such\n");
  EXPECT_EQ(missing.value["exit_code"], 1);

  std::vector<json> calls;
  std::istringstream lines(read_file(record));
  // The lines are in calling order: set, get, then the get of the missing path. The call without a
  // key comes after this reading and is not among the three.
  for (std::string line; std::getline(lines, line);) calls.push_back(json::parse(line)["argv"]);
  ASSERT_EQ(calls.size(), 3u);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(calls[0], (json{"config", "set", "it's", "true"}));
  EXPECT_EQ(calls[1], (json{"config", "get", "it's"}));

  // A missing argument is an error of the call, with no command record at all.
  EXPECT_EQ(call("run_tidewell_config_get", json::object()).error(),
            "invalid args `key` for command `run_tidewell_config_get`: command "
            "run_tidewell_config_get missing required key key");
}

// A NUL would end the shell's line inside the quotes: the gateway would get
// another key than the one asked for. Nothing is run.
TEST_F(ConfigCommands, TextsHoldingANulAreRefusedWithoutRunningAnything) {
  const fs::path record = sandbox().root() / "record.jsonl";
  set_knob("TIDEWELL_FAKE_RECORD", record.string());
  // The length is given because the constructor would otherwise stop at the NUL and make the
  // one-character text "a".
  const std::string nul_key("a\0b", 3);
  const struct {
    const char* command;
    json args;
    std::string line;
    const char* output;
  } cases[] = {
      {"run_tidewell_config_get", {{"key", nul_key}}, "tidewell config get '" + nul_key + "'",
       "Invalid config key: it holds a NUL character"},
      {"run_tidewell_config_set", {{"key", nul_key}, {"value", "v"}},
       "tidewell config set '" + nul_key + "' 'v'", "Invalid config key: it holds a NUL character"},
      {"run_tidewell_config_set", {{"key", "k"}, {"value", nul_key}},
       "tidewell config set 'k' '" + nul_key + "'", "Invalid config value: it holds a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::CallOutcome out = call(c.command, c.args);
    ASSERT_TRUE(out.ok) << out.error();
    // The refusal has the same three members as a real run, and its command still shows the line
    // that was asked for, NUL included.
    EXPECT_EQ(out.value, (json{{"command", c.line}, {"output", c.output}, {"exit_code", 1}}));
  }
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(ConfigCommands, GatewayTokenIsSetThroughTheCommandLine) {
  // A file others may read would show them the new token.
  write_file(config_path(), "{}");
  // The file starts readable by group and others (0644); after the call only the owner may read
  // and write it (0600).
  fs::permissions(config_path(), fs::perms(0644));
  test::CallOutcome out = call("run_tidewell_config_set_gateway_token");
  EXPECT_EQ(fs::status(config_path()).permissions(), fs::perms(0600));
  ASSERT_TRUE(out.ok) << out.error();
  // The token reaches the gateway's configuration, and neither the answer nor the log.
  EXPECT_EQ(out.value["command"], "tidewell config set gateway.auth.token '***'");
  EXPECT_EQ(out.value["exit_code"], 0);
  const std::string token = read_config()["gateway"]["auth"]["token"];
  EXPECT_TRUE(is_gateway_token(token)) << token;
  // The raw answer is searched, not just its output member, so the token cannot slip through in
  // another field.
  EXPECT_EQ(out.text.find(token), std::string::npos);
  EXPECT_EQ(read_file(current_log_file()).find(token), std::string::npos);
}

TEST_F(ConfigCommands, SetFailureAndTimeLimitComeBackInTheRecord) {
  // The program's own exit status, 3 here, is passed on unchanged and not folded into a general 1.
  set_knob("TIDEWELL_FAKE_CONFIG_SET_EXIT", "3");
  test::CallOutcome failed = call("run_tidewell_config_set", {{"key", "a"}, {"value", "b"}});
  EXPECT_EQ(failed.value["exit_code"], 3);

  // The limit of one second is well under the program's sleep of five, so the limit decides the
  // outcome and the answer carries "Timed out" with exit code 1.
  timing().tidewell_config_set_limit = std::chrono::seconds(1);
  // Replace the link to the stand-in (never write through it) by a slow program.
  fs::remove(sandbox().bin() / "tidewell");
  sandbox().write_program("tidewell", "sleep 5");
  test::CallOutcome slow = call("run_tidewell_config_set", {{"key", "a"}, {"value", "b"}});
  EXPECT_EQ(slow.text,
            R"({"command":"tidewell config set 'a' 'b'","output":"Timed out","exit_code":1})");
}

}  // namespace
}  // namespace mossling
