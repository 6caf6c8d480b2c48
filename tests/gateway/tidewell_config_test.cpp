/*
 * Pins down how tidewell.json is read, edited and written, including exact error texts and file
 * bytes. The readers differ in strictness: the port reader falls back to 18789 on a bad file, the
 * connection reader returns an error, and the raw reader answers a command record with an exit
 * code. Edits go through read, parse, root check, callback and write, and the callback's result
 * decides whether the last step happens. Tests work on a file under the sandbox home and set
 * environment variables before taking a snapshot. Table-driven cases cover the odd shapes a
 * hand-edited file can have.
 */
#include "gateway/tidewell_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class TidewellConfig : public test::AppTest {
 protected:
  fs::path path() { return tidewell_config_path(sandbox().home().string()); }
  // Reads the environment anew at each call, so variables must be set before it, not after.
  EnvSnapshot snapshot() { return read_env_snapshot().value(); }
};

// What the two readers make of one file (and of the credential variables).
struct ReaderCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  const char* file;  // nullptr: no file
  // nullptr leaves the variable untouched; the same holds for env_password.
  const char* env_token;
  const char* env_password;
  std::uint16_t port;
  // The credential expected to win, which may be a password. nullopt means that neither the file
  // nor the environment supplies one.
  std::optional<std::string> token;
  bool responses_enabled;
};

// Credentials are tried in the order file token, file password, environment token, environment
// password. A value of the wrong type or a port outside 16 bits gives the default instead of an
// error: -5, 70000 and 19001.5 all become 18789, while 0 fits and is kept. In the last row, 0x4A39
// is 4*4096 + 10*256 + 3*16 + 9 = 19001.
const ReaderCase kReaderCases[] = {
    {"empty_object", "{}", nullptr, nullptr, 18789, std::nullopt, false},
    {"port_and_token",
     R"({"gateway":{"port":19001,"auth":{"token":"tok-1b7e","password":"pw-5c2d"}}})", nullptr,
     nullptr, 19001, "tok-1b7e", false},
    {"password_alone", R"({"gateway":{"auth":{"password":"pw-5c2d"}}})", nullptr, nullptr, 18789,
     "pw-5c2d", false},
    // A token key that is not a string hides the password; the environment decides.
    {"null_token_hides_password", R"({"gateway":{"auth":{"token":null,"password":"pw-5c2d"}}})",
     "env-t", nullptr, 18789, "env-t", false},
    {"file_token_beats_env", R"({"gateway":{"auth":{"token":"tok-1b7e"}}})", "env-t", "env-p",
     18789, "tok-1b7e", false},
    {"env_token_before_env_password", "{}", "env-t", "env-p", 18789, "env-t", false},
    {"env_password_last", "{}", nullptr, "env-p", 18789, "env-p", false},
    {"auth_not_object", R"({"gateway":{"auth":"x"}})", nullptr, nullptr, 18789, std::nullopt,
     false},
    {"port_as_string", R"({"gateway":{"port":"19001"}})", nullptr, nullptr, 18789, std::nullopt,
     false},
    {"port_with_fraction", R"({"gateway":{"port":19001.5}})", nullptr, nullptr, 18789, std::nullopt,
     false},
    {"port_negative", R"({"gateway":{"port":-5}})", nullptr, nullptr, 18789, std::nullopt, false},
    {"port_too_large", R"({"gateway":{"port":70000}})", nullptr, nullptr, 18789, std::nullopt,
     false},
    {"port_zero", R"({"gateway":{"port":0}})", nullptr, nullptr, 0, std::nullopt, false},
    {"gateway_not_object", R"({"gateway":[1]})", nullptr, nullptr, 18789, std::nullopt, false},
    {"root_not_object", "[1,2]", "env-t", nullptr, 18789, "env-t", false},
    {"responses_enabled", R"({"gateway":{"http":{"endpoints":{"responses":{"enabled":true}}}}})",
     nullptr, nullptr, 18789, std::nullopt, true},
    {"responses_enabled_as_text",
     R"({"gateway":{"http":{"endpoints":{"responses":{"enabled":"true"}}}}})", nullptr, nullptr,
     18789, std::nullopt, false},
    {"responses_parent_not_object", R"({"gateway":{"http":{"endpoints":true}}})", nullptr, nullptr,
     18789, std::nullopt, false},
    {"json5_with_comments",
     "// the gateway\n{gateway: {port: 0x4A39, /* hex */ auth: {token: 'tok-9f3a',},},}", nullptr,
     nullptr, 19001, "tok-9f3a", false},
};

// AppTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class GatewayReaders : public test::AppTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(GatewayReaders, PortTokenAndResponsesSwitch) {
  const ReaderCase& c = GetParam();
  const std::string home = sandbox().home().string();
  write_file(tidewell_config_path(home), c.file);
  // Has to precede read_env_snapshot() below, because the connection reader takes its fallback
  // credentials from that snapshot.
  if (c.env_token) ::setenv("TIDEWELL_GATEWAY_TOKEN", c.env_token, 1);
  if (c.env_password) ::setenv("TIDEWELL_GATEWAY_PASSWORD", c.env_password, 1);

  EXPECT_EQ(read_gateway_port(home), c.port);
  Result<GatewayConnectionConfig> config = read_gateway_config(read_env_snapshot().value());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->base_url, fmt::format("http://127.0.0.1:{}", c.port));
  EXPECT_EQ(config->token, c.token);
  EXPECT_EQ(config->responses_enabled, c.responses_enabled);

  // The token itself never reaches the log; only whether there is one.
  std::vector<json> lines = test::log_lines_containing("read_gateway_config: port=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["m"], fmt::format("read_gateway_config: port={}, token={}, "
                                       "responses_enabled={}, base_url=http://127.0.0.1:{}",
                                       c.port, c.token.has_value(), c.responses_enabled, c.port));
  EXPECT_EQ(lines[0]["s"], "tidewell-chat");
  if (c.token) {
    // Searches the whole log file, not just the line above, so a leak from any other message in
    // this test would fail too.
    EXPECT_EQ(read_file(current_log_file()).find(*c.token), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GatewayReaders, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TidewellConfig, ReadersWithoutAUsableFile) {
  const std::string home = sandbox().home().string();
  EXPECT_EQ(read_gateway_port(home), 18789);
  Result<GatewayConnectionConfig> missing = read_gateway_config(snapshot());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Could not read config: No such file or directory (os error 2)");

  // Cut off in the middle of an object. Only the start of the error is compared, since the
  // parser's own detail follows it.
  write_file(path(), "{gateway: ");
  EXPECT_EQ(read_gateway_port(home), 18789);
  Result<GatewayConnectionConfig> broken = read_gateway_config(snapshot());
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("Invalid JSON5 in tidewell.json: ")) << broken.error();

  // The JSON before the stray byte is complete and names port 19001. Getting 18789 shows that the
  // whole file is refused, not just its tail; 0xff never occurs in valid UTF-8.
  write_file(path(), "{\"gateway\":{\"port\":19001}}\xff");
  EXPECT_EQ(read_gateway_port(home), 18789);
  EXPECT_EQ(read_gateway_config(snapshot()).error(),
            "Could not read config: stream did not contain valid UTF-8");
}

TEST_F(TidewellConfig, RawReadUsesTheStateDirOverrideAsGiven) {
  // JSON5 goes in, with a comment, bare keys and single quotes; compact JSON with sorted keys
  // comes out, and the null is kept.
  write_file(path(), "{b: 1, a: {d: [1, 'x'], c: null}, // note\n}");
  CommandResult r = read_tidewell_config_raw();
  EXPECT_EQ(
      r, (CommandResult{"read_tidewell_config_raw", R"({"a":{"c":null,"d":[1,"x"]},"b":1})", 0}));

  // The blank in the folder name checks that the override is used as it stands, with no splitting
  // or quoting.
  const fs::path state = sandbox().root() / "state dir";
  write_file(state / "tidewell.json", R"({"gateway":{"port":19005}})");
  ::setenv("TIDEWELL_STATE_DIR", state.c_str(), 1);
  EXPECT_EQ(read_tidewell_config_raw().output, R"({"gateway":{"port":19005}})");
  // The other readers keep to the home folder.
  EXPECT_EQ(read_gateway_port(sandbox().home().string()), 18789);

  ::setenv("TIDEWELL_STATE_DIR", (sandbox().root() / "nowhere").c_str(), 1);
  EXPECT_EQ(read_tidewell_config_raw(),
            (CommandResult{"read_tidewell_config_raw",
                           fmt::format("Failed to read {}/nowhere/tidewell.json: No such file or "
                                       "directory (os error 2)",
                                       sandbox().root().string()),
                           1}));
  write_file(sandbox().root() / "nowhere" / "tidewell.json", "{,}");
  CommandResult bad = read_tidewell_config_raw();
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.output.starts_with("Failed to parse config: ")) << bad.output;

  ::unsetenv("HOME");
  // TIDEWELL_STATE_DIR is still set here, yet the read fails: HOME is required even when the
  // override names the folder.
  EXPECT_EQ(read_tidewell_config_raw(),
            (CommandResult{"read_tidewell_config_raw", "HOME not set", 1}));
}

TEST_F(TidewellConfig, RawReadCommandAnswersTheRecord) {
  write_file(path(), "{a: 1}");
  test::CallOutcome out = call("read_tidewell_config_raw");
  ASSERT_TRUE(out.ok) << out.error();
  // The output field is JSON text inside a JSON string, hence the escaped quotes; a caller has to
  // parse it a second time. The record's own fields keep their order and are not sorted.
  EXPECT_EQ(out.text,
            R"({"command":"read_tidewell_config_raw","output":"{\"a\":1}","exit_code":0})");
}

TEST_F(TidewellConfig, WriterFormatIsSortedTwoBlankJsonWithoutFinalLineFeed) {
  json tree = json::parse(R"({"z":{"b":[],"a":{}},"a":[1,{"y":true,"x":"é"}],"m":null})");
  write_file(path(), "// old comment\n{}");
  ASSERT_TRUE(write_tidewell_config(path(), tree).ok());
  EXPECT_EQ(read_file(path()),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": \"é\",\n"
            "      \"y\": true\n"
            "    }\n"
            "  ],\n"
            "  \"m\": null,\n"
            "  \"z\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  }\n"
            "}");
}

TEST_F(TidewellConfig, WriterReplacesAtomicallyPrivateKeepingLink) {
  // The file holds the gateway's credential: owner only, new or not.
  fs::create_directories(path().parent_path());
  ASSERT_TRUE(write_tidewell_config(path(), json{{"a", 1}}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ::chmod(path().c_str(), 0644);
  // Taken from the first stat; the chmod above does not change the inode. Writing in place would
  // keep this number, while putting a new file in its place gives another one.
  ino_t before = st.st_ino;
  ASSERT_TRUE(write_tidewell_config(path(), json{{"a", 2}}).ok());
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(st.st_ino, before) << "the file was rewritten in place, not replaced";

  // A symlinked configuration (a dotfiles repository) stays a link.
  const fs::path real = sandbox().root() / "dotfiles" / "tidewell.json";
  write_file(real, "{}");
  // create_symlink fails if the path already exists, so the regular file from the steps above has
  // to go first.
  fs::remove(path());
  fs::create_symlink(real, path());
  ASSERT_TRUE(write_tidewell_config(path(), json{{"a", 3}}).ok());
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(json::parse(read_file(real)), (json{{"a", 3}}));
  // Nothing but the file itself is left in the folder (no temporary files).
  EXPECT_EQ(std::distance(fs::directory_iterator(path().parent_path()), {}), 1);
}

TEST_F(TidewellConfig, WriterErrorsNameTheStep) {
  // A lone 0xff is not valid UTF-8, so the tree cannot be turned into JSON text and the error
  // names that step rather than the write.
  Result<void> bad_text = write_tidewell_config(path(), json{{"a", "\xff"}});
  ASSERT_FALSE(bad_text.ok());
  EXPECT_TRUE(bad_text.error().starts_with("JSON serialize: ")) << bad_text.error();
  // JSON5 reads Infinity and NaN (and 1e400 as Infinity); written as JSON they
  // would come back as null, so an edit of such a file fails and keeps it.
  const std::string home = sandbox().home().string();
  for (const auto& [text, error] : {
           // std::pair is spelled out so that each element deduces to the same pair of const
           // char*, which a braced list in a range-for needs. The second text is the path to the
           // bad value: a, then b, then index 1 gives a.b[1].
           std::pair{"{a: Infinity}", "a is Infinity"},
           std::pair{"{a: {b: [1, -Infinity]}}", "a.b[1] is -Infinity"},
           std::pair{"{a: NaN}", "a is NaN"},
           std::pair{"{a: 1e400}", "a is Infinity"},
       }) {
    SCOPED_TRACE(text);
    write_file(path(), text);
    // The callback succeeds and reports a change, so the failure can only come from the write
    // step. The file must then still hold its old text byte for byte.
    Result<bool> edited = edit_tidewell_config(home, [](json& root) -> Result<bool> {
      root["b"] = 1;
      return true;
    });
    ASSERT_FALSE(edited.ok());
    EXPECT_EQ(edited.error(), fmt::format("JSON serialize: {}, which JSON cannot hold", error));
    EXPECT_EQ(read_file(path()), text);
  }
  // The writer does not create the parent folder; a caller has to make sure that it exists.
  Result<void> no_folder =
      write_tidewell_config(sandbox().root() / "missing" / "tidewell.json", json::object());
  EXPECT_EQ(no_folder.error(),
            "Cannot write tidewell.json: No such file or directory (os error 2)");
}

TEST_F(TidewellConfig, EditReportsEachStepAndWritesOnlyOnChange) {
  const std::string home = sandbox().home().string();
  // A callback returns true to have the tree written, false to leave the file alone, or an error,
  // which reaches the caller without any prefix.
  auto set_a = [](json& root) -> Result<bool> {
    root["a"] = 1;
    return true;
  };
  EXPECT_EQ(edit_tidewell_config(home, set_a).error(),
            "Cannot read tidewell.json: No such file or directory (os error 2)");
  write_file(path(), "{");
  EXPECT_TRUE(
      edit_tidewell_config(home, set_a).error().starts_with("Cannot parse tidewell.json: "));
  // Valid JSON, but set_a would index an array by key, which the JSON library answers with an
  // exception. The root check therefore has to run before the callback.
  write_file(path(), "[]");
  EXPECT_EQ(edit_tidewell_config(home, set_a).error(), "tidewell.json root is not an object");

  write_file(path(), "{b: 2} // kept while nothing changes");
  // Returning false skips the write altogether. Any rewrite would lose the comment and the JSON5
  // spelling, which the next check would catch.
  EXPECT_FALSE(*edit_tidewell_config(home, [](json&) -> Result<bool> { return false; }));
  EXPECT_EQ(read_file(path()), "{b: 2} // kept while nothing changes");
  EXPECT_EQ(edit_tidewell_config(home, [](json&) -> Result<bool> { return Err("nope"); }).error(),
            "nope");
  // The failed edit before this left b in place, so both keys appear now. The trailing comment is
  // gone, as the written text is built from the parsed tree.
  EXPECT_TRUE(*edit_tidewell_config(home, set_a));
  EXPECT_EQ(read_file(path()), "{\n  \"a\": 1,\n  \"b\": 2\n}");
}

// Our own edits never lose each other's change.
TEST_F(TidewellConfig, ConcurrentEditsAllLand) {
  const std::string home = sandbox().home().string();
  // An edit does not create a missing file, so an empty object has to be there before the threads
  // start.
  write_file(path(), "{}");
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // i is copied because the loop changes it while threads run. home can be shared by reference,
    // as it is only read and outlives the joins below.
    threads.emplace_back([&home, i] {
      Result<bool> r = edit_tidewell_config(home, [i](json& root) -> Result<bool> {
        // Each thread adds its own key, k00 to k15. If two edits read the same old tree, the later
        // write would drop the other's key and the final size would be under 16.
        root[fmt::format("k{:02}", i)] = i;
        return true;
      });
      EXPECT_TRUE(r.ok()) << r.error();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(json::parse(read_file(path())).size(), 16u);
}

struct PluginCase {
  const char* name;
  const char* before;
  // Whether the call altered the tree. In the rows where it is false, before and after are the
  // same.
  bool changed;
  const char* after;
};

// Missing levels are created, but a level that exists with another type is left alone and nothing
// is changed. The text "yes" is not the boolean true, so it is replaced, while its neighbour x
// survives.
const PluginCase kPluginCases[] = {
    {"creates_everything", "{}", true, R"({"plugins":{"entries":{"telegram":{"enabled":true}}}})"},
    {"already_enabled", R"({"plugins":{"entries":{"telegram":{"enabled":true}}}})", false,
     R"({"plugins":{"entries":{"telegram":{"enabled":true}}}})"},
    {"replaces_other_values", R"({"plugins":{"entries":{"telegram":{"enabled":"yes","x":1}}}})",
     true, R"({"plugins":{"entries":{"telegram":{"enabled":true,"x":1}}}})"},
    {"plugins_not_object", R"({"plugins":[]})", false, R"({"plugins":[]})"},
    {"entries_missing", R"({"plugins":{"allow":[]},"x":{}})", true,
     R"({"plugins":{"allow":[],"entries":{"telegram":{"enabled":true}}},"x":{}})"},
    {"entries_not_object", R"({"plugins":{"entries":5}})", false, R"({"plugins":{"entries":5}})"},
    {"entry_not_object", R"({"plugins":{"entries":{"telegram":false}}})", false,
     R"({"plugins":{"entries":{"telegram":false}}})"},
};

class EnablePluginEntry : public ::testing::TestWithParam<PluginCase> {};

TEST_P(EnablePluginEntry, Table) {
  const PluginCase& c = GetParam();
  json root = json::parse(c.before);
  EXPECT_EQ(enable_plugin_entry(root, "telegram"), c.changed);
  // Compares parsed trees, so spacing and key order in the table do not matter.
  EXPECT_EQ(root, json::parse(c.after));
}

INSTANTIATE_TEST_SUITE_P(Table, EnablePluginEntry, ::testing::ValuesIn(kPluginCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveChromeProfile, RemovesOnlyChrome) {
  json profiles = {{"chrome", {{"cdpPort", 1}}}, {"tidewell", 1}};
  remove_chrome_profile(profiles);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(profiles, (json{{"tidewell", 1}}));
  // With chrome already gone, a second call must neither fail nor touch the remaining profile.
  remove_chrome_profile(profiles);
  EXPECT_EQ(profiles, (json{{"tidewell", 1}}));
}

}  // namespace
}  // namespace mossling
