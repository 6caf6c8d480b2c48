// The set-up commands that edit ~/.tidewell/tidewell.json, side by side
// through the real dispatcher: what none of them may do is answer success
// while the settings it names were not written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/app_test.hpp"
#include "support/gateway_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class SetupConfigEdits : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs::create_directories(sandbox().home() / ".tidewell");
  }
  fs::path path() { return test::gateway_config_path(sandbox().home()); }
  fs::path settings_path() { return path().parent_path() / "claude-search-settings.json"; }
  fs::path mcporter_dir() { return sandbox().home() / ".mcporter"; }
  json run(const std::string& command) {
    json args = json::object();
    if (command == "configure_managed_provider" || command == "set_managed_provider_key") args["authToken"] = "tok";
    return call(command, args).value;
  }
  json completeness() { return call("check_config_completeness").value; }
};

// A configuration a command cannot put its settings in is refused with the
// reason: exit 1, the file byte for byte as it was, nothing written beside it.
TEST_F(SetupConfigEdits, RefusedWithTheReasonAndNothingWritten) {
  const std::string p = path().string();
  struct Case {
    const char* command;
    const char* config;
    std::string output;
  } cases[] = {
      {"remediate_missing_config", "[1, /* c */ 2,]",
       "Cannot repair " + p + ": the top level is an array, not an object"},
      {"remediate_missing_config", "'just text'",
       "Cannot repair " + p + ": the top level is a text, not an object"},
      // Everything else in place: nothing to write, and no success either.
      {"remediate_missing_config",
       "{gateway: 'remote', session: {reset: {mode: 'manual'}}, agents: {list: [{id: 'main'}]},"
       " commands: {native: 'auto'}, messages: {ackReactionScope: 'all'}, hooks: {}, plugins: {allow: "
       "['browser', 'memory-core']}, browser: {defaultProfile: 'tidewell', profiles: {tidewell: "
       "{cdpPort: 9222, color: '#4285F4', driver: 'tidewell'}}}}",
       "Cannot fix: gateway.mode (gateway is a text, not an object), gateway.auth.token (gateway is a text, "
       "not an object), gateway.http.endpoints.responses.enabled (gateway is a text, not an object)"},
      {"merge_tidewell_hooks_config", "[1, 2]",
       "Cannot merge the defaults into " + p + ": the top level is an array, not an object"},
      {"merge_tidewell_hooks_config", "42",
       "Cannot merge the defaults into " + p + ": the top level is a number, not an object"},
      {"setup_claude_memory", "{memory: 'off', /* note */ b: [1]}",
       "Cannot set memory.backend in " + p + ": memory is a text, not an object"},
      {"setup_claude_memory", "[1]",
       "Cannot set memory.backend in " + p + ": the top level is an array, not an object"},
      {"setup_qmd_memory", "[1, 2]",
       "Cannot set up QMD memory in " + p + ": the top level is an array, not an object"},
      {"setup_qmd_memory", "{memory: 'off'}",
       "Cannot set up QMD memory in " + p + ": memory is a text, not an object"},
      {"setup_qmd_memory", "{memory: {qmd: {mcporter: 'off'}}}",
       "Cannot set up QMD memory in " + p + ": memory.qmd.mcporter is a text, not an object"},
      {"setup_qmd_memory", "{memory: {backend: 'claude'}, gateway: {port: 1}}",
       "Cannot set up QMD memory in " + p + ": memory.backend is \"claude\", not \"qmd\""},
      {"setup_qmd_memory",
       "{memory: {qmd: {limits: {timeoutMs: 60000}, mcporter: {enabled: false, serverName: 'other'}}}}",
       "Cannot set up QMD memory in " + p +
           ": memory.qmd.mcporter.enabled is false, not true; memory.qmd.mcporter.serverName is \"other\", not "
           "\"qmd\"; memory.qmd.limits.timeoutMs is 60000, not 300000"},
      {"configure_managed_provider", "[{apiKey: 'mine'}]",
       "Cannot configure the managed provider in " + p + ": the top level is an array, not an object"},
      {"set_managed_provider_key", "[{apiKey: 'mine'}]",
       "Cannot set the managed provider key in " + p + ": the top level is an array, not an object"},
      {"sanitize_tidewell_browser_config", "[1]",
       "Cannot enforce the browser config in tidewell.json: the top level is an array, not an object"},
      {"sanitize_tidewell_browser_config",
       "{browser: {defaultProfile: 'tidewell', profiles: 'none'}, plugins: {allow: ['browser', 'memory-core']}}",
       "Cannot enforce the browser config in tidewell.json: browser.profiles is a text, not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.config);
    write_file(path(), c.config);
    json out = run(c.command);
    EXPECT_EQ(out["output"], c.output);
    EXPECT_EQ(out["exit_code"], 1);
    EXPECT_EQ(read_file(path()), c.config);
    EXPECT_FALSE(fs::exists(settings_path()));
    EXPECT_FALSE(fs::exists(mcporter_dir()));
  }
}

// Whatever the configuration, a success leaves what the command is for in
// place: check_config_completeness agrees with the answer.
TEST_F(SetupConfigEdits, SuccessMeansTheSettingsAreThere) {
  const char* configs[] = {
      nullptr,  // no file
      "{}",
      "[1]",
      "null",
      "{memory: 'off'}",
      "{memory: {backend: 'claude', qmd: {}}}",
      "{memory: {backend: 'qmd', qmd: {limits: {timeoutMs: 300000.0}}}}",
      "{gateway: 'x', commands: 1, messages: [], agents: 5, session: {reset: 'daily'}}",
      "{gateway: {auth: {token: ''}, http: {endpoints: {responses: {enabled: 'yes'}}}}, hooks: []}",
      "{agents: {defaults: {model: 'anthropic/x'}, list: [{id: 'work'}]}, memory: {qmd: {mcporter: {}}}}",
  };
  const char* repaired_flags[] = {"has_gateway_mode", "has_gateway_token",      "has_responses_enabled",
                                  "has_hooks",        "has_commands",           "has_messages",
                                  "has_session_reset_mode", "has_agents_list"};
  for (const char* config : configs) {
    SCOPED_TRACE(config ? config : "no file");
    for (const char* command : {"setup_qmd_memory", "remediate_missing_config", "setup_claude_memory"}) {
      SCOPED_TRACE(command);
      fs::remove_all(mcporter_dir());
      if (config) {
        write_file(path(), config);
      } else {
        fs::remove(path());
      }
      const std::string before = config ? read_file(path()) : "";
      json out = run(command);
      ASSERT_TRUE(out["exit_code"] == 0 || out["exit_code"] == 1) << out;
      if (out["exit_code"] == 1) {
        // The repair still writes the repairs it could make beside those it names.
        if (std::string(command) == "remediate_missing_config") {
          EXPECT_NE(out["output"].get<std::string>().find("Cannot "), std::string::npos) << out;
        } else {
          EXPECT_EQ(config ? read_file(path()) : "", before) << out;
        }
        continue;
      }
      json flags = completeness();
      if (std::string(command) == "setup_qmd_memory") {
        EXPECT_TRUE(flags["has_memory"]) << out;
      } else if (std::string(command) == "remediate_missing_config") {
        for (const char* flag : repaired_flags) EXPECT_TRUE(flags[flag]) << flag << " " << out;
      } else {
        EXPECT_EQ(json::parse(read_file(path()))["memory"]["backend"], "claude") << out;
      }
    }
  }
}

}  // namespace
}  // namespace mossling
