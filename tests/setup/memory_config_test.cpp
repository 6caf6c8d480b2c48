/*
 * Checks how the memory back-ends are set up: first the test that decides whether a parsed
 * configuration counts as a complete qmd set-up, then the commands setup_qmd_memory and
 * setup_claude_memory. The qmd command works on two files, the gateway's configuration and
 * mcporter's list of servers, and its answer names the ones it changed. The tests seed either
 * file, run the command and compare texts, modes and logs. They hold it to an order: the server
 * entry must be in place before the memory settings are written, so that a half-done set-up is not
 * taken for a finished one.
 */
#include "setup/memory_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json5.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(IsQmdMemoryConfigured, Table) {
  // Holds just the settings that the check looks at, so each variant below breaks or extends it in
  // one place.
  const std::string complete = R"({memory: {backend: "qmd", qmd: {
      mcporter: {enabled: true, startDaemon: true, serverName: "qmd"},
      limits: {timeoutMs: 300000}}}})";
  struct Case {
    std::string config;
    bool configured;
  };
  // Replaces the first occurrence of `from`, so "enabled: true" hits the mcporter setting. The
  // text must occur in `complete`: otherwise find gives npos and replace throws std::out_of_range.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = complete;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Extra settings do no harm, but types count: "true" as text is not true, and 300000.0 and 3e5
  // are floating-point numbers and fail although they equal 300000. The hexadecimal 0x493E0 is an
  // integer of exactly 300000 and passes.
  const Case cases[] = {
      {complete, true},
      {with("limits: {", "searchMode: \"x\", limits: {other: 1, "), true},
      {with("\"qmd\", qmd", "\"claude\", qmd"), false},
      {with("enabled: true", "enabled: \"true\""), false},
      {with("startDaemon: true", "startDaemon: false"), false},
      {with("serverName: \"qmd\"", "serverName: \"QMD\""), false},
      {with("300000", "60000"), false},
      {with("300000", "300000.0"), false},
      {with("300000", "3e5"), false},
      {with("300000", "0x493E0"), true},
      {with("limits: {timeoutMs: 300000}", "limits: 300000"), false},
      {"[]", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    Result<json> root = parse_json5(c.config);
    // A text that did not parse would prove nothing about the check, so the rows expecting false
    // must be readable too.
    ASSERT_TRUE(root.ok()) << c.config << ": " << root.error();
    EXPECT_EQ(is_qmd_memory_configured(*root), c.configured) << c.config;
  }
}

// What a complete qmd set-up adds to an empty configuration.
const json kQmdMemory = json::parse(R"({"backend":"qmd","qmd":{
    "includeDefaultMemory":true,"limits":{"timeoutMs":300000},
    "mcporter":{"enabled":true,"serverName":"qmd","startDaemon":true},
    "searchMode":"query","sessions":{"enabled":true},"update":{"interval":"5m","onBoot":true}}})");

// Compared byte for byte with the file, so it fixes the two-blank indent, the key order and the
// absence of a final line feed.
constexpr const char* kMcporterWithQmd =
    "{\n  \"mcpServers\": {\n    \"qmd\": {\n      \"command\": \"qmd mcp\",\n"
    "      \"keepAlive\": true\n    }\n  }\n}";

// Works with three files: the configuration and claude's search settings share one folder, while
// mcporter's list sits in a folder of its own directly under the home.
class MemoryBackends : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The .mcporter folder is deliberately not made here, because the qmd command has to create it
    // and its mode is tested.
    fs::create_directories(tidewell_dir());
  }
  fs::path tidewell_dir() { return sandbox().home() / ".tidewell"; }
  fs::path config_path() { return tidewell_dir() / "tidewell.json"; }
  fs::path settings_path() { return tidewell_dir() / "claude-search-settings.json"; }
  fs::path mcporter_path() { return sandbox().home() / ".mcporter" / "mcporter.json"; }
  // Strict JSON: this throws on a file that is still JSON5, so it suits files the command has
  // rewritten, not untouched seeds.
  json config() { return json::parse(read_file(config_path())); }
  json run(const char* command) { return call(command).value; }
  std::string qmd_output() { return run("setup_qmd_memory")["output"].get<std::string>(); }
};

// Gives 0 when the file cannot be examined, which differs from the 0600 and 0700 the tests expect,
// so a missing file fails the comparison.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(MemoryBackends, QmdSetUpOnAFreshMachineThenAlreadyConfigured) {
  EXPECT_EQ(run("setup_qmd_memory"),
            json({{"command", "setup QMD memory"},
                  {"output", "QMD memory setup complete (memory config, mcporter config)"},
                  {"exit_code", 0}}));
  EXPECT_EQ(config(), json({{"memory", kQmdMemory}}));
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(read_file(mcporter_path()), kMcporterWithQmd);

  // The second run must find nothing to add, and comparing the text shows that the configuration's
  // content is not altered on the way to that answer.
  const std::string before = read_file(config_path());
  EXPECT_EQ(qmd_output(), "QMD memory already configured");
  EXPECT_EQ(read_file(config_path()), before);
}

// What the user set is kept while the absent settings are filled in; a
// value of another type is refused (see the set-up commands' table in
// config_update_test).
TEST_F(MemoryBackends, QmdSetUpFillsInAroundWhatIsThere) {
  // With the server already listed, the answer names the memory configuration alone, which shows
  // that the two parts are judged separately.
  write_file(mcporter_path(), kMcporterWithQmd);
  write_file(config_path(), R"({memory: {backend: "qmd", qmd: {searchMode: "search", sessions: {enabled: false},
                                        mcporter: {serverName: "qmd"}}}, gateway: {port: 1}})");
  EXPECT_EQ(qmd_output(), "QMD memory setup complete (memory config)");
  // Starts from the full set-up and puts back the two values the user had chosen otherwise. The
  // settings missing from the seed, such as limits and update, must come out with the standard
  // values.
  json expected = {{"gateway", {{"port", 1}}}, {"memory", kQmdMemory}};
  expected["memory"]["qmd"]["searchMode"] = "search";
  expected["memory"]["qmd"]["sessions"]["enabled"] = false;
  EXPECT_EQ(config(), expected);
  // Search mode and sessions still differ from the standard values here, so "already configured"
  // means that no setting is absent, not that all are equal.
  EXPECT_EQ(qmd_output(), "QMD memory already configured");
}

// A setting the user chose otherwise than the back-end's own (their own time
// limit, the MCP runner switched off) stays: the rest is filled in around it,
// qmd's server is added, and the answer is a success. With nothing left to
// fill in, a later start that asks again rewrites nothing.
TEST_F(MemoryBackends, QmdSetUpKeepsTheUsersOwnSettings) {
  struct Case {
    const char* config;
    const char* path;  // the user's setting, under memory.qmd
    json value;
  } cases[] = {
      {R"({memory: {qmd: {limits: {timeoutMs: 600000}}}})", "/qmd/limits/timeoutMs", 600000},
      {R"({memory: {backend: "qmd", qmd: {mcporter: {enabled: false}}}})", "/qmd/mcporter/enabled", false},
      {R"({memory: {qmd: {mcporter: {serverName: "mine", startDaemon: false}}}})", "/qmd/mcporter/serverName",
       "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Without this the server entry from the previous case would remain, and the answer would no
    // longer mention the mcporter config.
    fs::remove_all(mcporter_path().parent_path());
    write_file(config_path(), c.config);
    EXPECT_EQ(run("setup_qmd_memory"),
              json({{"command", "setup QMD memory"},
                    {"output", "QMD memory setup complete (memory config, mcporter config)"},
                    {"exit_code", 0}}));
    json expected = kQmdMemory;
    Result<json> mine = parse_json5(c.config);
    ASSERT_TRUE(mine.ok()) << mine.error();
    // Lays the user's settings over the full set-up, so the user's value wins where both have one.
    // For the first case timeoutMs becomes 600000 and everything else stays standard.
    expected.merge_patch((*mine)["memory"]);
    EXPECT_EQ(config(), json({{"memory", expected}}));
    // Checks the user's value directly as well, without relying on the merge that built
    // `expected`.
    EXPECT_EQ(config()["memory"][json::json_pointer(c.path)], c.value);
    EXPECT_EQ(read_file(mcporter_path()), kMcporterWithQmd);
    // Completeness asks for the back-end's own values, so a differing one keeps has_memory false
    // even after a successful set-up. That is why the repeated run below has to be harmless.
    EXPECT_FALSE(call("check_config_completeness").value["has_memory"]);

    const std::string before = read_file(config_path());
    EXPECT_EQ(qmd_output(), "QMD memory already configured");
    EXPECT_EQ(read_file(config_path()), before);
  }
}

TEST_F(MemoryBackends, QmdSetUpStopsAtAConfigurationItCannotRead) {
  write_file(config_path(), "{memory: ");
  json out = run("setup_qmd_memory");
  EXPECT_EQ(out["exit_code"], 1);
  EXPECT_TRUE(out["output"].get<std::string>().starts_with("Cannot parse " + config_path().string() + ": "))
      << out;
  EXPECT_EQ(read_file(config_path()), "{memory: ");
  // An unreadable configuration stops the command before mcporter's file is made, so the failure
  // leaves nothing half done.
  EXPECT_FALSE(fs::exists(mcporter_path()));

  // With the folder gone there is no configuration to read, and the failure moves to the write:
  // the command does not create the folder itself.
  fs::remove_all(tidewell_dir());
  EXPECT_EQ(run("setup_qmd_memory")["output"],
            "Failed to write " + config_path().string() + ": No such file or directory (os error 2)");
}

// Success only with qmd's server in the file afterwards: a file that cannot
// take it is left as it is and told (exit 1). Any object under
// mcpServers.qmd is a server, the user's own included; another value there
// (false, a text) is the user's and keeps qmd out.
TEST_F(MemoryBackends, McporterFileCases) {
  const std::string p = mcporter_path().string();
  struct Case {
    const char* before;
    const char* after;  // nullptr: unchanged
    std::string output;
  } cases[] = {
      {R"({"mcpServers":{"qmd":{"command":"my-qmd"}}})", nullptr, "QMD memory already configured"},
      {R"({"mcpServers":{"qmd":false}})", nullptr,
       "Cannot add the qmd server to " + p + ": mcpServers.qmd is a boolean, not an object"},
      {"[\"a\"]", nullptr, "Cannot add the qmd server to " + p + ": the top level is an array, not an object"},
      {R"({"mcpServers":[]})", nullptr, "Cannot add the qmd server to " + p + ": mcpServers is an array, not an object"},
      {R"({mcpServers: {other: {command: "x"}}, // the user's
          keep: 1})",
       "{\n  \"keep\": 1,\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n"
       "    \"qmd\": {\n      \"command\": \"qmd mcp\",\n      \"keepAlive\": true\n    }\n  }\n}",
       "QMD memory setup complete (mcporter config)"},
      {R"({"mcpServers":{"qmd":null}})", kMcporterWithQmd, "QMD memory setup complete (mcporter config)"},
      {R"({"mcpServers":null})", kMcporterWithQmd, "QMD memory setup complete (mcporter config)"},
      {"", kMcporterWithQmd, "QMD memory setup complete (mcporter config)"},  // a `touch`: nothing to keep
      {" \r\n\t\n", kMcporterWithQmd, "QMD memory setup complete (mcporter config)"},
  };
  for (const Case& c : cases) {
    // Written afresh with complete memory settings in each round, so the answer depends on
    // mcporter's file alone.
    write_file(config_path(), json({{"memory", kQmdMemory}}).dump());
    write_file(mcporter_path(), c.before);
    json out = run("setup_qmd_memory");
    EXPECT_EQ(out["output"], c.output) << c.before;
    // The exit code follows from the expected text: the refusals start with "Cannot ", and the
    // other answers, "already configured" included, are successes.
    EXPECT_EQ(out["exit_code"], c.output.starts_with("Cannot ") ? 1 : 0) << c.before;
    EXPECT_EQ(read_file(mcporter_path()), c.after ? c.after : c.before);
  }
}

// A failure on the way to qmd's server leaves the memory settings unwritten,
// so has_memory stays false and the next start tries again; once the file is
// mended, both are written.
TEST_F(MemoryBackends, MemorySettingsWaitForTheServerEntry) {
  write_file(config_path(), R"({"gateway":{"port":1}})");
  // The first text breaks off and cannot be parsed, while the second is valid JSON but an array.
  // Both must block the memory settings, though by different routes.
  for (const char* unreadable : {"{mcpServers: {other:", "[1]"}) {
    write_file(mcporter_path(), unreadable);
    json out = run("setup_qmd_memory");
    EXPECT_EQ(out["exit_code"], 1) << unreadable;
    EXPECT_TRUE(out["output"].get<std::string>().starts_with("Cannot add the qmd server to " +
                                                                mcporter_path().string() + ": "))
        << out;
    EXPECT_EQ(read_file(config_path()), R"({"gateway":{"port":1}})");
    EXPECT_EQ(read_file(mcporter_path()), unreadable);
    EXPECT_FALSE(call("check_config_completeness").value["has_memory"]);
  }
  // Two runs failed but one line is expected: the array was read without trouble and refused later
  // for its type, so it does not log a read failure.
  EXPECT_EQ(test::log_lines_containing("Failed to read mcporter config, left unchanged: ").size(), 1u);

  // The other server has to stay acceptable to the command while qmd is added next to it; this
  // time both files are written and has_memory turns true.
  write_file(mcporter_path(), R"({"mcpServers":{"other":{}}})");
  EXPECT_EQ(qmd_output(), "QMD memory setup complete (memory config, mcporter config)");
  EXPECT_TRUE(call("check_config_completeness").value["has_memory"]);
}

// The user chose another back-end: not a failure, and nothing is written.
TEST_F(MemoryBackends, AnotherBackendIsTheUsersChoice) {
  const std::string config = R"({memory: {backend: "claude"}, gateway: {port: 1}})";
  write_file(config_path(), config);
  EXPECT_EQ(run("setup_qmd_memory"), json({{"command", "setup QMD memory"},
                                           {"output", "QMD memory not set up: memory.backend \"claude\" is kept"},
                                           {"exit_code", 0}}));
  EXPECT_EQ(read_file(config_path()), config);
  // Not even the folder is made, so the choice of back-end is looked at before anything is done
  // for mcporter.
  EXPECT_FALSE(fs::exists(mcporter_path().parent_path()));
}

// The list of MCP servers may hold their credentials: it is written private
// whatever mode it had, and a folder made for it is private too.
TEST_F(MemoryBackends, McporterFileIsPrivate) {
  write_file(config_path(), json({{"memory", kQmdMemory}}).dump());
  ASSERT_EQ(qmd_output(), "QMD memory setup complete (mcporter config)");
  EXPECT_EQ(fs::status(mcporter_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(mcporter_path().parent_path()).permissions(), fs::perms::owner_all);

  // Lacks a qmd entry, which forces a rewrite of a file that is readable by all, and the new text
  // must come out with the private mode.
  write_file(mcporter_path(), R"({"mcpServers":{"other":{"env":{"TOKEN":"t"}}}})");
  fs::permissions(mcporter_path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
  ASSERT_EQ(qmd_output(), "QMD memory setup complete (mcporter config)");
  EXPECT_EQ(fs::status(mcporter_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A folder and file that were there before, loose, are tightened like new
// ones, also when the file already names qmd and is not rewritten.
TEST_F(MemoryBackends, ExistingMcporterFolderAndFileAreMadePrivate) {
  write_file(config_path(), json({{"memory", kQmdMemory}}).dump());
  // One text for each route: qmd is already listed and nothing is written, qmd is added by a
  // rewrite, and the file cannot be parsed. The modes must be tightened on all three.
  for (const char* content : {kMcporterWithQmd, R"({"mcpServers":{"other":{}}})", "{mcpServers: {"}) {
    write_file(mcporter_path(), content);
    ::chmod(mcporter_path().parent_path().c_str(), 0755);
    ::chmod(mcporter_path().c_str(), 0644);
    (void)qmd_output();
    EXPECT_EQ(mode_of(mcporter_path().parent_path()), 0700u) << content;
    EXPECT_EQ(mode_of(mcporter_path()), 0600u) << content;
  }
  EXPECT_EQ(read_file(mcporter_path()), "{mcpServers: {");  // unreadable: tightened, never rewritten
}

// A file where the .mcporter folder belongs is the user's: left alone, told.
TEST_F(MemoryBackends, McporterFolderThatIsAFile) {
  write_file(sandbox().home() / ".mcporter", "a file where the folder belongs");
  json out = run("setup_qmd_memory");
  EXPECT_EQ(out["exit_code"], 1);
  EXPECT_TRUE(out["output"].get<std::string>().starts_with("Cannot add the qmd server to " +
                                                              mcporter_path().string() + ": "))
      << out;
  // The configuration did not exist before and must not exist now, since the memory settings wait
  // until the server entry is in place.
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_EQ(read_file(sandbox().home() / ".mcporter"), "a file where the folder belongs");
  EXPECT_EQ(test::log_lines_containing("Failed to create mcporter config dir: ").size(), 1u);
}

TEST_F(MemoryBackends, ClaudeSetUpOnAFreshConfiguration) {
  EXPECT_EQ(run("setup_claude_memory"), json({{"command", "setup Claude memory"},
                                              {"output", "Claude memory backend configured"},
                                              {"exit_code", 0}}));
  EXPECT_EQ(read_file(config_path()), "{\n  \"memory\": {\n    \"backend\": \"claude\"\n  }\n}");
  EXPECT_EQ(mode_of(config_path()), 0600u);
  EXPECT_EQ(read_file(settings_path()), kClaudeSearchSettings);
  // Fixes the length of the constant itself. The comparison above uses the same constant on one
  // side, so it would not notice an accidental edit to it.
  EXPECT_EQ(kClaudeSearchSettings.size(), 73u);
}

TEST_F(MemoryBackends, ClaudeSetUpReplacesTheBackendAndKeepsTheRest) {
  // Unlike the qmd command, which leaves another back-end in charge, this one replaces the
  // back-end. The qmd section stays although it is no longer selected.
  write_file(config_path(), R"({memory: {backend: "qmd", qmd: {searchMode: "search"}}, a: 1})");
  write_file(settings_path(), "{\"mine\":true}\n");
  EXPECT_EQ(run("setup_claude_memory")["output"], "Claude memory backend configured");
  EXPECT_EQ(config(), json::parse(R"({"a":1,"memory":{"backend":"claude","qmd":{"searchMode":"search"}}})"));
  // An existing search settings file belongs to the user and is not overwritten with the standard
  // text, down to its final line feed.
  EXPECT_EQ(read_file(settings_path()), "{\"mine\":true}\n");
}

TEST_F(MemoryBackends, ClaudeSetUpFailures) {
  write_file(config_path(), "{");
  json out = run("setup_claude_memory");
  EXPECT_EQ(out["exit_code"], 1);
  EXPECT_TRUE(out["output"].get<std::string>().starts_with("Cannot parse " + config_path().string()))
      << out;

  // The write failure names no path here, unlike the qmd command's message for the same missing
  // folder, so the two texts must not be swapped.
  fs::remove_all(tidewell_dir());
  EXPECT_EQ(run("setup_claude_memory"),
            json({{"command", "setup Claude memory"},
                  {"output", "Failed to write config: No such file or directory (os error 2)"},
                  {"exit_code", 1}}));

  ::unsetenv("HOME");
  // Comes last because unsetting HOME takes away the location both commands need. Each must say so
  // in its answer.
  for (const char* command : {"setup_claude_memory", "setup_qmd_memory"})
    EXPECT_EQ(run(command)["output"], "HOME not set") << command;
}

}  // namespace
}  // namespace mossling
