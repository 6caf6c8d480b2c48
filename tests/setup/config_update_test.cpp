// The set-up commands that edit ~/.tidewell/tidewell.json, side by side
// through the real dispatcher: what none of them may do is answer success
// while the settings it names were not written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json5.hpp"
#include "support/app_test.hpp"
#include "support/gateway_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::vector<std::string> split_path(std::string_view dotted);
const json* value_at(const json& root, const std::vector<std::string>& keys);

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
      {"setup_qmd_memory", "{memory: {backend: 5}, gateway: {port: 1}}",
       "Cannot set up QMD memory in " + p + ": memory.backend is 5, not \"qmd\""},
      {"setup_qmd_memory",
       "{memory: {qmd: {limits: {timeoutMs: '600000'}, mcporter: {enabled: 'yes', serverName: 5}}}}",
       "Cannot set up QMD memory in " + p +
           ": memory.qmd.mcporter.enabled is \"yes\", not a boolean; memory.qmd.mcporter.serverName is 5, not "
           "a text; memory.qmd.limits.timeoutMs is \"600000\", not a number"},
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

// JSON5 reads Infinity and NaN (1e400 too), which a JSON file cannot hold:
// written back they would be null. Every writer fails instead and keeps the
// file, the MCP tool's configuration too.
TEST_F(SetupConfigEdits, ANumberJsonCannotHoldIsNeverWrittenAsNull) {
  const std::string config = "{x: Infinity, y: [NaN], z: {w: -1e400}}";
  for (const char* command : {"remediate_missing_config", "merge_tidewell_hooks_config", "setup_claude_memory",
                              "setup_qmd_memory", "configure_managed_provider", "set_managed_provider_key",
                              "sanitize_tidewell_browser_config"}) {
    SCOPED_TRACE(command);
    write_file(path(), config);
    json out = run(command);
    EXPECT_EQ(out["exit_code"], 1) << out;
    EXPECT_NE(out["output"].get<std::string>().find("x is Infinity, which JSON cannot hold"), std::string::npos) << out;
    EXPECT_EQ(read_file(path()), config);
  }
  fs::remove(path());
  fs::create_directories(mcporter_dir());
  const std::string servers = "{mcpServers: {other: {command: 'o', timeout: Infinity}}}";
  write_file(mcporter_dir() / "mcporter.json", servers);
  json out = run("setup_qmd_memory");
  EXPECT_NE(out["output"].get<std::string>().find("mcpServers.other.timeout is Infinity, which JSON cannot hold"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(mcporter_dir() / "mcporter.json"), servers);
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
        // Either the back-end the user chose instead, named, or qmd in both files.
        const std::string output = out["output"];
        if (output.starts_with("QMD memory not set up: memory.backend ")) {
          Result<json> now = parse_json5(read_file(path()));
          ASSERT_TRUE(now.ok()) << now.error();
          EXPECT_NE((*now)["memory"]["backend"], "qmd") << out;
        } else {
          // qmd's server and every setting there; complete unless a setting
          // holds a value of the user's own (a timeoutMs written 300000.0).
          EXPECT_TRUE(json::parse(read_file(mcporter_dir() / "mcporter.json"))["mcpServers"]["qmd"].is_object());
          const json now = json::parse(read_file(path()));
          for (const char* setting : {"memory.backend", "memory.qmd.mcporter.enabled",
                                      "memory.qmd.mcporter.startDaemon", "memory.qmd.mcporter.serverName",
                                      "memory.qmd.limits.timeoutMs"}) {
            const json* value = value_at(now, split_path(setting));
            EXPECT_TRUE(value != nullptr && !value->is_null()) << setting << " " << now;
          }
          const bool users_own_timeout =
              config != nullptr && std::string_view(config).find("300000.0") != std::string_view::npos;
          EXPECT_EQ(flags["has_memory"], !users_own_timeout) << out;
        }
      } else if (std::string(command) == "remediate_missing_config") {
        for (const char* flag : repaired_flags) EXPECT_TRUE(flags[flag]) << flag << " " << out;
      } else {
        EXPECT_EQ(json::parse(read_file(path()))["memory"]["backend"], "claude") << out;
      }
    }
  }
}

// Every set-up command against each form a user may already have at each
// path it writes that is not the application's own. What is set stays: a
// value of the kind the setting takes as it is (a list keeps its items, an
// object its keys), any other value exactly, and then the answer names the
// path. Only a missing key or a null gets the command's value.
enum class Takes { text, list, object, any };

struct UsersPath {
  const char* command;
  const char* path;  // dotted
  Takes takes;
  const char* base;  // the configuration around it
  const char* set;   // what a missing or null value becomes (JSON); "<text>": a text of the command's; nullptr: stays missing
};

const UsersPath kUsersPaths[] = {
    {"remediate_missing_config", "session.reset.mode", Takes::text, "{}", R"("manual")"},
    {"remediate_missing_config", "gateway.mode", Takes::text, "{}", R"("local")"},
    {"remediate_missing_config", "gateway.auth.token", Takes::text, "{}", "<text>"},
    {"remediate_missing_config", "commands.native", Takes::any, "{}", R"("auto")"},
    {"remediate_missing_config", "messages.ackReactionScope", Takes::any, "{}", R"("group-mentions")"},
    {"remediate_missing_config", "skills", Takes::object, "{}", R"({"allowBundled":["weather","healthcheck"]})"},
    {"remediate_missing_config", "skills.allowBundled", Takes::list, "{}", R"(["weather","healthcheck"])"},
    {"remediate_missing_config", "plugins", Takes::object, "{}", R"({"allow":["browser","memory-core"]})"},
    {"remediate_missing_config", "plugins.allow", Takes::list, "{}", R"(["browser","memory-core"])"},
    {"remediate_missing_config", "agents.list", Takes::list, "{}", R"([{"id":"main"}])"},
    {"merge_tidewell_hooks_config", "skills", Takes::object, "{}",
     R"({"allowBundled":["weather","healthcheck","skill-creator"]})"},
    {"merge_tidewell_hooks_config", "skills.allowBundled", Takes::list, "{}",
     R"(["weather","healthcheck","skill-creator"])"},
    {"merge_tidewell_hooks_config", "plugins.allow", Takes::list, "{}", R"(["browser","memory-core"])"},
    {"merge_tidewell_hooks_config", "hooks.internal.entries.mine", Takes::any, "{}", nullptr},
    {"merge_tidewell_hooks_config", "hooks.external", Takes::any, R"({"hooks":{}})", nullptr},
    {"sanitize_tidewell_browser_config", "plugins.allow", Takes::list, "{}", R"(["browser","memory-core"])"},
    {"setup_qmd_memory", "memory.qmd.searchMode", Takes::any, "{}", R"("query")"},
    {"setup_qmd_memory", "memory.qmd.sessions", Takes::any, "{}", R"({"enabled":true})"},
    {"setup_qmd_memory", "memory.qmd.update", Takes::any, "{}", R"({"interval":"5m","onBoot":true})"},
    {"configure_managed_provider", "models", Takes::object, "{}", R"({"mode":"merge"})"},
    {"configure_managed_provider", "models.mode", Takes::any, "{}", R"("merge")"},
    {"configure_managed_provider", "agents.defaults", Takes::object, "{}",
     R"({"model":{"primary":"mossling-managed/us.anthropic.claude-sonnet-4-6"}})"},
    {"set_managed_provider_key", "models.mode", Takes::any, "{}", R"("merge")"},
};

std::vector<std::string> split_path(std::string_view dotted) {
  std::vector<std::string> keys;
  for (std::size_t at = 0;;) {
    std::size_t dot = dotted.find('.', at);
    keys.emplace_back(dotted.substr(at, dot == std::string_view::npos ? dotted.npos : dot - at));
    if (dot == std::string_view::npos) return keys;
    at = dot + 1;
  }
}

const json* value_at(const json& root, const std::vector<std::string>& keys) {
  const json* node = &root;
  for (const std::string& key : keys) {
    if (!node->is_object() || !node->contains(key)) return nullptr;
    node = &(*node)[key];
  }
  return node;
}

bool of_kind(const json& value, Takes takes) {
  switch (takes) {
    case Takes::text: return value.is_string();
    case Takes::list: return value.is_array();
    case Takes::object: return value.is_object();
    case Takes::any: return true;
  }
  return false;
}

// The user's value is still all there: a list's items in their order, an
// object's keys with their values, anything else as it was.
bool still_there(const json& mine, const json& now) {
  if (mine.is_array() && now.is_array()) {
    auto at = now.begin();
    for (const json& item : mine) {
      at = std::find(at, now.end(), item);
      if (at == now.end()) return false;
      ++at;
    }
    return true;
  }
  if (mine.is_object() && now.is_object()) {
    for (const auto& [key, value] : mine.items())
      if (!now.contains(key) || now[key] != value) return false;
    return true;
  }
  return mine == now;
}

TEST_F(SetupConfigEdits, TheUsersValuesStay) {
  const json forms[] = {json::object({{"mine", 1}}), "mine", json::array({"mine"}), nullptr, 7, true};
  for (const UsersPath& row : kUsersPaths) {
    const std::vector<std::string> keys = split_path(row.path);
    for (int f = -1; f < static_cast<int>(std::size(forms)); ++f) {
      json config = json::parse(row.base);
      json* parent = &config;
      for (std::size_t i = 0; i + 1 < keys.size(); ++i) parent = &(*parent)[keys[i]];
      if (f >= 0) (*parent)[keys.back()] = forms[f];
      const std::string form = f >= 0 ? forms[f].dump() : "missing";
      SCOPED_TRACE(std::string(row.command) + " " + row.path + " = " + form);
      write_file(path(), config.dump());
      fs::remove_all(mcporter_dir());
      json out = run(row.command);
      const json now = json::parse(read_file(path()));
      const json* value = value_at(now, keys);
      if (f < 0 || forms[f].is_null()) {
        if (row.set == nullptr) {
          EXPECT_TRUE(value == nullptr || value->is_null()) << now;
        } else if (std::string_view(row.set) == "<text>") {
          EXPECT_TRUE(value != nullptr && value->is_string()) << now;
        } else {
          ASSERT_NE(value, nullptr) << now;
          EXPECT_TRUE(still_there(json::parse(row.set), *value)) << *value;
        }
        continue;
      }
      ASSERT_NE(value, nullptr) << now;
      EXPECT_TRUE(still_there(forms[f], *value)) << *value;
      // A value of another kind than the setting takes is named in the answer.
      if (!of_kind(forms[f], row.takes)) {
        EXPECT_NE(out["output"].get<std::string>().find(keys.front()), std::string::npos) << out;
      }
    }
  }
}

}  // namespace
}  // namespace mossling
