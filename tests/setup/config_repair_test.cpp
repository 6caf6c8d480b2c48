/*
 * Runs the configuration commands by name through the AppTest fixture and checks both halves of
 * what each one does: the answer it gives and the gateway configuration file it leaves in the
 * sandbox home. A test usually writes the file, runs a command, compares output and exit_code,
 * then reads the file back. sound_config is the shared reference: repairing a fresh file must
 * produce it, and the table tests start from it and alter one part per row. The last two tests
 * call the edit functions directly, to check that edits made by threads and by another lock holder
 * do not overwrite one another.
 */
#include "setup/config_repair.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "setup/managed_provider.hpp"
#include "support/app_test.hpp"
#include "support/gateway_config.hpp"
#include "support/lock_probe.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Serves as the expected result wherever hooks are filled in from nothing, and as the HOOKS text
// in the expectation table. A change to the defaults has to be made here once.
const json kHooks = json::parse(R"({"internal":{"enabled":true,"entries":{
    "boot-md":{"enabled":true},"command-logger":{"enabled":true},"session-memory":{"enabled":true}}}})");
// A browser profile named tidewell must equal this object as a whole. A row with the text "on" in
// its place expects this object instead.
const json kProfile = json::parse(R"({"cdpPort":9222,"color":"#4285F4","driver":"tidewell"})");

// A configuration in which nothing needs repair.
json sound_config() {
  // The skills list holds two names here, which is what the repair writes. The merge adds
  // skill-creator as a third, so merging this configuration still changes it. The token "qm_kept"
  // is deliberately not of the generated form: a repair that replaced an existing token would show
  // up in the comparisons.
  return {{"agents", {{"list", {{{"id", "main"}}}}}},
          {"browser", {{"defaultProfile", "tidewell"}, {"profiles", {{"tidewell", kProfile}}}}},
          {"commands", {{"native", "auto"}}},
          {"gateway",
           {{"auth", {{"token", "qm_kept"}}},
            {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}},
            {"mode", "local"}}},
          {"hooks", kHooks},
          {"messages", {{"ackReactionScope", "group-mentions"}}},
          {"plugins", {{"allow", {"browser", "memory-core"}}}},
          {"session", {{"reset", {{"mode", "manual"}}}}},
          {"skills", {{"allowBundled", {"weather", "healthcheck"}}}}};
}

// Accepts the prefix "qm_" followed by 64 lowercase hex digits, so 3 + 64 = 67 characters. The
// tests check this form because the generated value cannot be known beforehand.
bool is_gateway_token(const json& t) {
  // The type is checked first because get_ref throws when the value is not a text.
  if (!t.is_string()) return false;
  const std::string& s = t.get_ref<const std::string&>();
  // The search starts at index 3 to skip the prefix, whose letters are not hex digits. An
  // uppercase digit such as "A" makes the check fail.
  return s.size() == 67 && s.starts_with("qm_") &&
         s.find_first_not_of("0123456789abcdef", 3) == std::string::npos;
}

// Gives each test a sandbox home with a .tidewell directory and no configuration file in it. Tests
// that need a file write it with config(), and written() shows what a command left behind.
class ConfigRepair : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The directory has to exist before a command runs: the commands do not create it, and a
    // missing one is answered with "Failed to write".
    fs::create_directories(sandbox().home() / ".tidewell");
  }
  fs::path path() { return test::gateway_config_path(sandbox().home()); }
  // Takes raw text and not a json value, so that tests can also write relaxed syntax, broken input
  // or a particular layout.
  void config(const std::string& text) { write_file(path(), text); }
  // Parses strictly and throws on anything else, so reading a file back also proves that the
  // command wrote plain JSON, even when its input had unquoted keys.
  json written() { return json::parse(read_file(path())); }
  // Returns the parsed answer. The key order check in CompletenessFlags uses the raw text of the
  // same call instead.
  json run(const char* command) { return call(command).value; }
};

// Starts without a file, so every repair is due. The output names them in a fixed order, and a
// second run must find nothing left to do.
TEST_F(ConfigRepair, FreshFileGetsEveryRepairOnce) {
  json out = run("remediate_missing_config");
  // The whole answer is compared, so a new repair has to be added here at its place in the order.
  // The skills list is also written, as part of the hooks repair, but the answer does not name it
  // separately.
  EXPECT_EQ(out, json({{"command", "remediate config"},
                       {"output",
                        "Fixed: session.reset.mode, gateway.mode, gateway.auth.token, "
                        "gateway.http.endpoints.responses.enabled, commands.native, "
                        "messages.ackReactionScope, hooks, browser.defaultProfile, browser.profiles.tidewell, "
                        "plugins.allow, agents.list"},
                       {"exit_code", 0}}));
  json config = written();
  EXPECT_TRUE(is_gateway_token(config["gateway"]["auth"]["token"])) << config;
  // The generated token is checked for its form above and then replaced by the fixed one, so that
  // the rest of the file can be compared with sound_config in one step.
  config["gateway"]["auth"]["token"] = "qm_kept";
  EXPECT_EQ(config, sound_config());
  struct stat st {};
  // Asserted, because the mode bits below mean nothing if stat failed. The mask 0777 drops the
  // file type bits that st_mode also carries.
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the gateway token

  const std::string before = read_file(path());
  EXPECT_EQ(run("remediate_missing_config")["output"], "No config remediation needed");
  // Comparing the bytes shows that the second run neither generated another token nor changed the
  // layout.
  EXPECT_EQ(read_file(path()), before);
}

// A repair that is needed and blocked by a value of another type on its path
// is named with the reason and fails the call (exit 1); the others are still
// written.
TEST_F(ConfigRepair, RepairsOnlyWhatIsMissing) {
  // One row is one run on a fresh copy of the sound configuration. The strings are JSON merge
  // patches: a null removes the key, an array replaces the old one whole, and objects are merged
  // member by member.
  struct Case {
    const char* patch;   // merged over the sound configuration
    const char* output;  // the whole answer; nullptr: "No config remediation needed"
    const char* after;   // merged over the patched configuration for the expected result
  };
  // In the row with mode null, auth true and endpoints [], the patch removes gateway.mode, so it
  // is written as "local". The token and the responses setting are each reported with the first
  // value on their path that is not an object. The exit code is 1, yet the mode is in the file. An
  // empty text is judged per setting: session.reset.mode and the token are filled in again, while
  // an empty gateway.mode is left alone.
  const Case cases[] = {
      {R"({"session":{"reset":{"mode":""}}})", "Fixed: session.reset.mode",
       R"({"session":{"reset":{"mode":"manual"}}})"},
      {R"({"session":{"reset":7}})",
       "Cannot fix: session.reset.mode (session.reset is a number, not an object)", "{}"},
      {R"({"gateway":{"mode":""}})", nullptr, "{}"},
      {R"({"gateway":"remote"})",
       "Cannot fix: gateway.mode (gateway is a text, not an object), gateway.auth.token (gateway is a "
       "text, not an object), gateway.http.endpoints.responses.enabled (gateway is a text, not an object)",
       "{}"},
      {R"({"gateway":{"mode":null,"auth":true,"http":{"endpoints":[]}}})",
       "Fixed: gateway.mode. Cannot fix: gateway.auth.token (gateway.auth is a boolean, not an object), "
       "gateway.http.endpoints.responses.enabled (gateway.http.endpoints is an array, not an object)",
       R"({"gateway":{"mode":"local"}})"},
      {R"({"gateway":{"http":{"endpoints":{"responses":{"enabled":"true"}}}}})",
       "Fixed: gateway.http.endpoints.responses.enabled",
       R"({"gateway":{"http":{"endpoints":{"responses":{"enabled":true}}}}})"},
      {R"({"commands":{"native":null}})", "Fixed: commands.native", R"({"commands":{"native":"auto"}})"},
      {R"({"commands":{"native":false}})", nullptr, "{}"},
      {R"({"messages":"quiet"})", "Cannot fix: messages.ackReactionScope (messages is a text, not an object)",
       "{}"},
      // The user's skills are kept: a list as it is, another type named.
      {R"({"hooks":null,"skills":"all"})", "Fixed: hooks. Kept: skills.allowBundled (skills is a text, not an object)",
       R"({"hooks":HOOKS})"},
      {R"({"hooks":[],"skills":{"allowBundled":["github","weather","notes"],"other":1}})", "Fixed: hooks",
       R"({"hooks":HOOKS})"},
      {R"({"hooks":"off","skills":{"allowBundled":"all"}})",
       "Fixed: hooks. Kept: skills.allowBundled (skills.allowBundled is a text, not an array)", R"({"hooks":HOOKS})"},
      {R"({"hooks":null,"skills":{"allowBundled":null}})", "Fixed: hooks",
       R"({"hooks":HOOKS,"skills":{"allowBundled":["weather","healthcheck"]}})"},
      // A setting the repair adds only when absent stays as the user wrote it;
      // of another type it keeps the setting missing: a failure, named.
      {R"({"session":{"reset":{"mode":7}}})",
       "Cannot fix: session.reset.mode (session.reset.mode is a number, not a text)", "{}"},
      {R"({"gateway":{"mode":5}})", "Cannot fix: gateway.mode (gateway.mode is a number, not a text)", "{}"},
      {R"({"gateway":{"auth":{"token":["t"]}}})",
       "Cannot fix: gateway.auth.token (gateway.auth.token is an array, not a text)", "{}"},
      {R"({"gateway":{"auth":{"token":""}}})", "Fixed: gateway.auth.token", "{}"},
      {R"({"browser":{"profiles":{"chrome":{"cdpPort":1}}}})", "Fixed: browser.profiles.chrome",
       R"({"browser":{"profiles":{"chrome":null}}})"},
      {R"({"browser":"off"})", "Fixed: browser.defaultProfile, browser.profiles.tidewell",
       R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":PROFILE}}})"},
      {R"({"browser":{"defaultProfile":"chrome","profiles":"none"}})",
       "Fixed: browser.defaultProfile. Cannot fix: browser.profiles.tidewell (browser.profiles is a text, not an object)",
       R"({"browser":{"defaultProfile":"tidewell"}})"},
      {R"({"plugins":{"allow":"*"}})",
       "No config remediation needed. Kept: plugins.allow (plugins.allow is a text, not an array)", "{}"},
      {R"({"plugins":7})", "No config remediation needed. Kept: plugins.allow (plugins is a number, not an object)",
       "{}"},
      {R"({"plugins":{"allow":["memory-core"]}})", "Fixed: plugins.allow",
       R"({"plugins":{"allow":["memory-core","browser"]}})"},
      {R"({"agents":{"list":[{"id":"work"},{"id":"x"}]}})", "Fixed: agents.list",
       R"({"agents":{"list":[{"id":"main"},{"id":"work"},{"id":"x"}]}})"},
      {R"({"agents":{"list":"?"}})", "Cannot fix: agents.list (agents.list is a text, not an array)", "{}"},
      {R"({"agents":"none"})", "Cannot fix: agents.list (agents is a text, not an object)", "{}"},
      {R"({"session":null,"gateway":{"mode":null},"agents":null})",
       "Fixed: session.reset.mode, gateway.mode, agents.list",
       R"({"session":{"reset":{"mode":"manual"}},"gateway":{"mode":"local"},)"
       R"("agents":{"list":[{"id":"main"}]}})"},
  };
  // Turns an "after" string into JSON. HOOKS and PROFILE stand unquoted in the table, so a string
  // using them parses only once they are replaced.
  auto expand = [](std::string text) {
    // Each name is searched from the start until it no longer occurs. The loop ends because
    // neither replacement text contains the uppercase names.
    for (auto [name, value] : {std::pair{"HOOKS", kHooks.dump()}, {"PROFILE", kProfile.dump()}})
      for (std::size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, std::string_view(name).size(), value);
    return json::parse(text);
  };
  for (const Case& c : cases) {
    json before = sound_config();
    // The patch is applied in the test, so the command sees an ordinary file. For example,
    // {"commands":{"native":null}} gives it a commands object without a native key, not one
    // holding null. Real nulls are covered by the next test.
    before.merge_patch(json::parse(c.patch));
    config(before.dump(4) + "\n");
    // Kept as text for the rows that expect no change, where the layout and the final newline must
    // survive too.
    const std::string before_text = read_file(path());
    json out = run("remediate_missing_config");
    const std::string output = c.output ? c.output : "No config remediation needed";
    EXPECT_EQ(out["output"], output) << c.patch;
    // Only "Cannot fix" makes the call fail. An answer that merely names something as "Kept" still
    // exits with 0, as in the row where plugins.allow is "*".
    EXPECT_EQ(out["exit_code"], output.find("Cannot fix: ") == std::string::npos ? 0 : 1) << c.patch;
    json expected = before;
    // The expectation builds on the patched file, so whatever the row does not mention must come
    // through unchanged. Where the target is not an object, as with browser set to "off", the
    // merge patch replaces it with one.
    expected.merge_patch(expand(c.after));
    // The row with an empty token ends in a generated value that "after" cannot state. Its form is
    // checked, and the comparison of the whole file is skipped.
    if (std::string_view(c.patch).find(R"("token":"")") != std::string_view::npos) {
      EXPECT_TRUE(is_gateway_token(written()["gateway"]["auth"]["token"])) << written();
      continue;
    }
    // When nothing was to be fixed, the text must be identical and not just equal as JSON.
    if (expected == before) {
      EXPECT_EQ(read_file(path()), before_text) << c.patch;
    } else {
      EXPECT_EQ(written(), expected) << c.patch;
    }
  }
}

// Every path the repair, the merge and the sanitizer write, as the user may
// have left it: missing, null (no value either), of another type, or a value
// of the user's own. What the answer says was fixed or written is there
// afterwards, of the right type, read back from the file; what it keeps or
// cannot fix is named and left as it was.
TEST_F(ConfigRepair, EveryPathWrittenHoldsAValueOfItsType) {
  // A marker for an absent key. It cannot be null, because null is itself one of the tested
  // values, and no row may use this text as real content.
  const json kMissing = "<missing>";
  // The merge gives this sentence even when it leaves a value alone. Anything kept or not fixable
  // is appended after it.
  const std::string merged = "Hooks config written to " + path().string();
  struct Case {
    const char* command;
    const char* pointer;
    json given;     // kMissing: the key is not there
    json after;     // kMissing: as given
    std::string output;
  };
  // Stands for a generated token wherever it appears in an expected value, also inside an object
  // such as the one for /gateway/auth. The matches function below recognises it.
  const json token_like = "<token>";
  const json managed = kProfile;
  const json plugins = json::array({"browser", "memory-core"});
  // Each row sets one path to one value. With /plugins/allow given as ["x"], the repair keeps "x"
  // first and appends "browser" and "memory-core". With boot-md given as {"enabled":false}, the
  // merge leaves it off, whereas the text "on" is replaced by {"enabled":true}. A contextWindow of
  // 5 is kept and null is replaced by kManagedContextWindow.
  const Case cases[] = {
      {"remediate_missing_config", "/session/reset/mode", kMissing, "manual", "Fixed: session.reset.mode"},
      {"remediate_missing_config", "/session/reset/mode", nullptr, "manual", "Fixed: session.reset.mode"},
      {"remediate_missing_config", "/session/reset/mode", 7, kMissing,
       "Cannot fix: session.reset.mode (session.reset.mode is a number, not a text)"},
      {"remediate_missing_config", "/session/reset/mode", "daily", kMissing, "No config remediation needed"},
      {"remediate_missing_config", "/gateway/mode", nullptr, "local", "Fixed: gateway.mode"},
      {"remediate_missing_config", "/gateway/mode", "remote", kMissing, "No config remediation needed"},
      {"remediate_missing_config", "/gateway/auth/token", nullptr, token_like, "Fixed: gateway.auth.token"},
      {"remediate_missing_config", "/gateway/auth", nullptr, {{"token", token_like}}, "Fixed: gateway.auth.token"},
      {"remediate_missing_config", "/gateway/http/endpoints/responses/enabled", nullptr, true,
       "Fixed: gateway.http.endpoints.responses.enabled"},
      {"remediate_missing_config", "/gateway/http/endpoints/responses/enabled", false, true,
       "Fixed: gateway.http.endpoints.responses.enabled"},
      {"remediate_missing_config", "/commands", nullptr, {{"native", "auto"}}, "Fixed: commands.native"},
      {"remediate_missing_config", "/messages/ackReactionScope", nullptr, "group-mentions",
       "Fixed: messages.ackReactionScope"},
      {"remediate_missing_config", "/hooks", nullptr, kHooks, "Fixed: hooks"},
      {"remediate_missing_config", "/browser", nullptr, {{"defaultProfile", "tidewell"}, {"profiles", {{"tidewell", managed}}}},
       "Fixed: browser.defaultProfile, browser.profiles.tidewell"},
      {"remediate_missing_config", "/browser/defaultProfile", kMissing, "tidewell", "Fixed: browser.defaultProfile"},
      {"remediate_missing_config", "/browser/defaultProfile", nullptr, "tidewell", "Fixed: browser.defaultProfile"},
      {"remediate_missing_config", "/browser/defaultProfile", "chrome", "tidewell", "Fixed: browser.defaultProfile"},
      {"remediate_missing_config", "/browser/profiles", kMissing, {{"tidewell", managed}}, "Fixed: browser.profiles.tidewell"},
      {"remediate_missing_config", "/browser/profiles", nullptr, {{"tidewell", managed}}, "Fixed: browser.profiles.tidewell"},
      {"remediate_missing_config", "/browser/profiles", "none", kMissing,
       "Cannot fix: browser.profiles.tidewell (browser.profiles is a text, not an object)"},
      {"remediate_missing_config", "/browser/profiles", {{"mine", {{"cdpPort", 1}}}},
       {{"mine", {{"cdpPort", 1}}}, {"tidewell", managed}}, "Fixed: browser.profiles.tidewell"},
      {"remediate_missing_config", "/browser/profiles/tidewell", nullptr, managed, "Fixed: browser.profiles.tidewell"},
      {"remediate_missing_config", "/browser/profiles/tidewell", "on", managed, "Fixed: browser.profiles.tidewell"},
      {"remediate_missing_config", "/plugins/allow", nullptr, plugins, "Fixed: plugins.allow"},
      {"remediate_missing_config", "/plugins/allow", "*", kMissing,
       "No config remediation needed. Kept: plugins.allow (plugins.allow is a text, not an array)"},
      {"remediate_missing_config", "/plugins/allow", {"x"}, {"x", "browser", "memory-core"}, "Fixed: plugins.allow"},
      {"remediate_missing_config", "/agents/list", nullptr, json::array({{{"id", "main"}}}), "Fixed: agents.list"},
      {"remediate_missing_config", "/agents/list", json::array({{{"id", "work"}}}),
       json::array({{{"id", "main"}}, {{"id", "work"}}}), "Fixed: agents.list"},
      {"merge_tidewell_hooks_config", "/hooks", nullptr, kHooks, merged},
      {"merge_tidewell_hooks_config", "/hooks/internal/entries/boot-md", nullptr, {{"enabled", true}}, merged},
      {"merge_tidewell_hooks_config", "/hooks/internal/entries/boot-md", "on", {{"enabled", true}}, merged},
      {"merge_tidewell_hooks_config", "/hooks/internal/entries/boot-md", {{"enabled", false}}, kMissing, merged},
      {"merge_tidewell_hooks_config", "/browser/profiles", nullptr, {{"tidewell", managed}}, merged},
      {"merge_tidewell_hooks_config", "/browser/profiles", "none", kMissing,
       merged + ". Cannot fix: browser.profiles.tidewell (browser.profiles is a text, not an object)"},
      {"merge_tidewell_hooks_config", "/browser/defaultProfile", nullptr, "tidewell", merged},
      {"merge_tidewell_hooks_config", "/skills/allowBundled", nullptr, {"weather", "healthcheck", "skill-creator"}, merged},
      {"merge_tidewell_hooks_config", "/skills/allowBundled", "all", kMissing,
       merged + ". Kept: skills.allowBundled (skills.allowBundled is a text, not an array)"},
      {"merge_tidewell_hooks_config", "/skills/allowBundled", {"mine"}, {"mine", "weather", "healthcheck", "skill-creator"},
       merged},
      {"merge_tidewell_hooks_config", "/plugins/allow", nullptr, plugins, merged},
      {"merge_tidewell_hooks_config", "/models/providers/mossling-managed/models/0/contextWindow", nullptr,
       kManagedContextWindow, merged},
      {"merge_tidewell_hooks_config", "/models/providers/mossling-managed/models/0/contextWindow", 5, kMissing, merged},
      {"sanitize_tidewell_browser_config", "/browser/profiles", nullptr, {{"tidewell", managed}}, "Updated browser config"},
      {"sanitize_tidewell_browser_config", "/browser/profiles", kMissing, {{"tidewell", managed}}, "Updated browser config"},
      {"sanitize_tidewell_browser_config", "/browser/profiles", "none", kMissing,
       "Cannot enforce the browser config in tidewell.json: browser.profiles is a text, not an object"},
      {"sanitize_tidewell_browser_config", "/browser", nullptr,
       {{"defaultProfile", "tidewell"}, {"profiles", {{"tidewell", managed}}}}, "Updated browser config"},
      {"sanitize_tidewell_browser_config", "/browser/defaultProfile", 1, "tidewell", "Updated browser config"},
      {"sanitize_tidewell_browser_config", "/plugins/allow", nullptr, plugins, "Updated browser config"},
      {"sanitize_tidewell_browser_config", "/plugins/allow", "*", kMissing,
       "No browser config changes needed. Kept: plugins.allow (plugins.allow is a text, not an array)"},
  };
  for (const Case& c : cases) {
    // Many rows share the same expectations below, so a failure message needs the command, path
    // and value to identify its row.
    SCOPED_TRACE(fmt::format("{} with {} = {}", c.command, c.pointer, c.given.dump()));
    const json::json_pointer at(c.pointer);
    json before = sound_config();
    // Adds a managed model without a contextWindow, so that the rows for /models/0/contextWindow
    // have a parent to write into. The repair rows answering "No config remediation needed" show
    // that the repair does not react to it.
    before["models"] = {{"providers", {{"mossling-managed", {{"models", {{{"id", "a"}}}}}}}}};
    // Erasing goes through the parent because the key itself must disappear. Otherwise the value
    // is assigned, so a null stays in the file as null, unlike in the merge patches of the test
    // before.
    if (c.given == kMissing) before[at.parent_pointer()].erase(at.back());
    else before[at] = c.given;
    config(before.dump());
    json out = run(c.command);
    EXPECT_EQ(out["output"], c.output);
    // The shorter "Cannot " is searched here because the sanitizer says "Cannot enforce" where the
    // other commands say "Cannot fix".
    EXPECT_EQ(out["exit_code"], c.output.find("Cannot ") == std::string::npos ? 0 : 1);
    const json got = written();
    // A row whose "after" is the marker expects the given value to be untouched, which is how the
    // kept and the refused values are stated.
    const json& wanted = c.after == kMissing ? c.given : c.after;
    if (wanted == kMissing) {
      EXPECT_FALSE(got.contains(at)) << got;
      continue;
    }
    // A generated token is any token of the generator's form.
    std::function<bool(const json&, const json&)> matches = [&](const json& value, const json& want) {
      // This comes before the general comparison, which would otherwise look for the literal text
      // "<token>" in the file.
      if (want == token_like) return is_gateway_token(value);
      if (!want.is_object()) return value == want;
      // Equal sizes, together with the check below that each wanted key is present, mean that the
      // value has no extra members. Arrays do not reach this point: they are compared whole, order
      // included.
      if (!value.is_object() || value.size() != want.size()) return false;
      for (const auto& [key, member] : want.items())
        if (!value.contains(key) || !matches(value[key], member)) return false;
      return true;
    };
    EXPECT_TRUE(got.contains(at) && matches(got[at], wanted)) << got;
  }
}

// The merge adds the application's hook entries, bundled skills and plugins
// beside the user's own; what the user switched off stays off.
TEST_F(ConfigRepair, MergeAddsTheDefaultsAndKeepsTheUsers) {
  // Written with unquoted keys and a trailing comma, which the merge has to accept as input. Each
  // section mixes values to keep with values to complete: a hook switched off, one of the wrong
  // type, a chrome profile beside the user's own, and a model entry that is not an object.
  config(R"({
    hooks: {internal: {enabled: false, entries: {"boot-md": {enabled: false, order: 2}, "command-logger": "on",
                                                  mine: {enabled: true}}},
            external: {}},
    browser: {defaultProfile: "chrome", profiles: {chrome: {}, mine: {cdpPort: 1}}},
    skills: {allowBundled: ["github", "weather", "notes"], load: {extraDirs: []}},
    plugins: {allow: ["memory-core", "other"]},
    models: {providers: {"mossling-managed": {models: [{id: "a"}, {id: "b", contextWindow: 5}, "odd"]},
                         other: {models: [{id: "c"}]}}},
    gateway: {port: 1},
  })");
  // The chrome profile is dropped without being named in this answer, while the repair reports the
  // same removal as "Fixed: browser.profiles.chrome".
  EXPECT_EQ(run("merge_tidewell_hooks_config"),
            json({{"command", "merge hooks config"},
                  {"output", "Hooks config written to " + path().string()},
                  {"exit_code", 0}}));
  json got = written();
  // The internal switch and boot-md stay false, and the extra order member survives. The text "on"
  // is no hook entry and becomes {"enabled":true}, and the absent session-memory is added.
  EXPECT_EQ(got["hooks"], json::parse(R"({"external":{},"internal":{"enabled":false,"entries":{
      "boot-md":{"enabled":false,"order":2},"command-logger":{"enabled":true},"mine":{"enabled":true},
      "session-memory":{"enabled":true}}}})"));
  EXPECT_EQ(got["browser"],
            json({{"defaultProfile", "tidewell"},
                  {"profiles", {{"mine", {{"cdpPort", 1}}}, {"tidewell", kProfile}}}}));
  // Existing names keep their order and are not repeated: "weather" is already listed, so only
  // "healthcheck" and "skill-creator" are appended.
  EXPECT_EQ(got["skills"], json::parse(R"({"allowBundled":["github","weather","notes","healthcheck","skill-creator"],
                                           "load":{"extraDirs":[]}})"));
  EXPECT_EQ(got["plugins"], json::parse(R"({"allow":["memory-core","other","browser"]})"));
  // Only model "a" of the managed provider gets a contextWindow. Model "b" has one already, "odd"
  // is passed over, and the other provider is not touched.
  EXPECT_EQ(got["models"], json::parse(R"({"providers":{
      "mossling-managed":{"models":[{"contextWindow":1000000,"id":"a"},{"contextWindow":5,"id":"b"},"odd"]},
      "other":{"models":[{"id":"c"}]}}})"));
  EXPECT_EQ(got["gateway"], json({{"port", 1}}));
  // Six is the number of sections in the input, so the merge added none of its own, such as the
  // session or messages sections the repair would write.
  EXPECT_EQ(got.size(), 6u);

  // Run again: nothing more to add.
  const std::string once = read_file(path());
  EXPECT_EQ(run("merge_tidewell_hooks_config")["exit_code"], 0);
  EXPECT_EQ(read_file(path()), once);
}

// Values of another type are the user's: the merge and the repair name the
// same ones, as kept where the application only adds to a list, and as a
// failure where its browser profile cannot go.
TEST_F(ConfigRepair, MergeAndRepairNameTheSameValuesOfAnotherType) {
  const std::string text = R"({skills: "all", browser: {profiles: "none"}, plugins: {allow: "*"}})";
  // Shared by both commands, so the wording, the order of the names and the order of "Kept" before
  // "Cannot fix" must be the same in each.
  const std::string kept =
      "Kept: skills.allowBundled (skills is a text, not an object), plugins.allow (plugins.allow is a text, not "
      "an array). Cannot fix: browser.profiles.tidewell (browser.profiles is a text, not an object)";
  config(text);
  json merged = run("merge_tidewell_hooks_config");
  EXPECT_EQ(merged["output"], "Hooks config written to " + path().string() + ". " + kept);
  EXPECT_EQ(merged["exit_code"], 1);
  json got = written();
  EXPECT_EQ(got["skills"], "all");
  EXPECT_EQ(got["plugins"]["allow"], "*");
  EXPECT_EQ(got["browser"]["profiles"], "none");
  // The call exits with 1 and still writes what it can: one blocked value does not hold back the
  // hooks.
  EXPECT_EQ(got["hooks"], kHooks);

  // The merge has rewritten the file, so the input is restored to give the repair the same start.
  config(text);
  json repaired = run("remediate_missing_config");
  // Only the end is compared, because the repair first lists everything it fixed in this nearly
  // empty configuration.
  EXPECT_TRUE(repaired["output"].get<std::string>().ends_with(". " + kept)) << repaired;
  EXPECT_EQ(repaired["exit_code"], 1);
  got = written();
  EXPECT_EQ(got["skills"], "all");
  EXPECT_EQ(got["plugins"]["allow"], "*");
}

// The result has just the browser, hooks, plugins and skills sections. There is no gateway or
// token here, since those come from the repair.
TEST_F(ConfigRepair, MergeCreatesAFreshFile) {
  EXPECT_EQ(run("merge_tidewell_hooks_config")["exit_code"], 0);
  EXPECT_EQ(written(),
            json::parse(R"({"browser":{"defaultProfile":"tidewell","profiles":{"tidewell":)" +
                        kProfile.dump() + R"(}},"hooks":)" + kHooks.dump() +
                        R"(,"plugins":{"allow":["browser","memory-core"]},)"
                        R"("skills":{"allowBundled":["weather","healthcheck","skill-creator"]}})"));
}

// Errors come back as an ordinary answer with exit_code 1. The steps for each command build on one
// another: the file is broken, then replaced by a directory, then its parent is removed, and
// finally the parent is put back for the next command.
TEST_F(ConfigRepair, FailuresAreAnswersAndTouchNothing) {
  const std::string p = path().string();
  for (const char* command : {"remediate_missing_config", "merge_tidewell_hooks_config"}) {
    config("{gateway: ");
    json out = run(command);
    EXPECT_EQ(out["exit_code"], 1);
    EXPECT_TRUE(out["output"].get<std::string>().starts_with("Cannot parse " + p + ": ")) << out;
    EXPECT_EQ(read_file(path()), "{gateway: ");

    fs::remove(path());
    // A directory in the file's place lets the path be found while reading its content fails,
    // which reaches the read error and not the parse error.
    fs::create_directory(path());  // metadata readable, content not
    out = run(command);
    EXPECT_TRUE(out["output"].get<std::string>().starts_with("Failed to read " + p + ": ")) << out;
    fs::remove(path());

    // With the parent gone there is nothing to read, which counts as a fresh file, so the failure
    // appears only on writing. The directory must not be created along the way.
    fs::remove_all(path().parent_path());
    out = run(command);
    EXPECT_TRUE(out["output"].get<std::string>().starts_with("Failed to write " + p + ": ")) << out;
    EXPECT_FALSE(fs::exists(path().parent_path()));
    fs::create_directories(path().parent_path());
  }
  ::unsetenv("HOME");
  EXPECT_EQ(run("remediate_missing_config"),
            json({{"command", "remediate config"}, {"output", "HOME not set"}, {"exit_code", 1}}));
  EXPECT_EQ(
      run("merge_tidewell_hooks_config"),
      json({{"command", "merge hooks config"}, {"output", "HOME not set"}, {"exit_code", 1}}));
  // The completeness check has no error answer: without HOME it gives the same flags as for a null
  // configuration.
  EXPECT_EQ(run("check_config_completeness"), config_completeness(json()));
}

TEST_F(ConfigRepair, CompletenessFlags) {
  // The order matters: the end of the test requires the names to appear in the answer in just this
  // sequence.
  const char* kNames[] = {"has_provider",      "has_gateway",       "has_gateway_mode",
                          "has_gateway_token", "has_insecure_auth", "has_responses_enabled",
                          "has_hooks",         "has_commands",      "has_messages",
                          "has_meta",          "has_memory",        "has_session_reset_mode",
                          "has_agents_list"};
  const std::string qmd = R"({"memory":{"backend":"qmd","qmd":{"mcporter":{"enabled":true,
      "startDaemon":true,"serverName":"qmd"},"limits":{"timeoutMs":300000}}}})";
  struct Case {
    std::string config;  // "" : no file
    std::set<std::string> on;
  };
  // Presence and content are judged differently per flag. An empty gateway.mode still counts,
  // while an empty token or session.reset.mode does not. Empty objects count for hooks and meta,
  // but an array or a null does not. The agents list needs an object whose id is exactly "main",
  // so "Main" and the bare text "main" leave the flag off. Unreadable text or an array as the
  // whole file turns every flag off.
  const Case cases[] = {
      {"", {}},
      {"{bad", {}},
      {"[]", {}},
      {"{}", {}},
      {sound_config().dump(),
       {"has_gateway", "has_gateway_mode", "has_gateway_token", "has_responses_enabled",
        "has_hooks", "has_commands", "has_messages", "has_session_reset_mode", "has_agents_list"}},
      {R"({"agents":{"defaults":{"model":{"primary":"a/b"}},"list":[{"id":"Main"},"main"]},
          "gateway":{"mode":"","auth":{"token":""},"controlUi":{"allowInsecureAuth":true}},
          "commands":{},"messages":{},"meta":{},"hooks":{},"session":{"reset":{"mode":""}}})",
       {"has_provider", "has_gateway", "has_gateway_mode", "has_insecure_auth", "has_hooks",
        "has_commands", "has_messages", "has_meta"}},
      // A model written as a text is a configured provider; an empty one is not.
      {R"({"agents":{"defaults":{"model":"a/b"}},"gateway":"x","hooks":[],"meta":null})", {"has_provider"}},
      {R"({"agents":{"defaults":{"model":""}}})", {}},
      {R"({"agents":{"defaults":{"model":{"primary":1}}}})", {}},
      {qmd, {"has_memory"}},
  };
  for (const Case& c : cases) {
    // Removes the file of the previous row, so that the row with an empty config really runs
    // without one.
    fs::remove(path());
    if (!c.config.empty()) config(c.config);
    json got = run("check_config_completeness");
    // With exactly 13 keys and 13 names checked below, the answer can hold no flag that the table
    // does not cover.
    ASSERT_EQ(got.size(), 13u);
    for (const char* name : kNames)
      EXPECT_EQ(got[name], c.on.contains(name)) << name << " for " << c.config;
  }
  // The answer keeps the documented key order.
  const std::string text = call("check_config_completeness").text;
  std::size_t last = 0;
  for (const char* name : kNames) {
    // The quotes are part of the search because "has_gateway" is also the beginning of
    // "has_gateway_mode" and "has_gateway_token".
    std::size_t at = text.find(std::string("\"") + name + "\"");
    ASSERT_NE(at, std::string::npos) << name;
    // Starting from 0 works for the first name too, since the opening brace comes before it.
    EXPECT_GT(at, last) << name;
    last = at;
  }
}

// Each command reads the file, changes it and writes it back. If two overlapped, the later write
// would drop the earlier one's change, so the test looks for a trace of the edits and for the port
// that was there at the start.
TEST_F(ConfigRepair, ConcurrentEditsOfOurOwnCommandsAllLand) {
  config(R"({"gateway":{"port":1}})");
  std::thread repair([&] { (void)remediate_missing_config(sandbox().home().string()); });
  std::thread managed([&] { (void)configure_managed_provider("tok"); });
  std::thread merge([&] { (void)merge_tidewell_hooks_config(sandbox().home().string()); });
  repair.join();
  managed.join();
  merge.join();
  // Read only after all three joins, when no edit is still in progress.
  json config = written();
  EXPECT_EQ(config["models"]["providers"]["mossling-managed"]["apiKey"], "tok");
  EXPECT_EQ(config["session"]["reset"]["mode"], "manual");
  EXPECT_TRUE(config["skills"]["allowBundled"].is_array());
  EXPECT_EQ(config["gateway"]["port"], 1);
}

// The gateway's command line (another process) holds the file's lock: each edit
// waits for it and then lands.
TEST_F(ConfigRepair, EditsWaitForTheLockOfOtherProcesses) {
  config(R"({"gateway":{"port":1}})");
  const std::string home = sandbox().home().string();
  // The probe must report that the edit waited. The checks after both edits then show that waiting
  // did not cost either change, and that the second edit kept what the first had written.
  EXPECT_TRUE(test::edit_waits_for_file_lock(path(), [&] { (void)remediate_missing_config(home); }));
  EXPECT_TRUE(test::edit_waits_for_file_lock(path(), [&] { (void)configure_managed_provider("tok"); }));
  json config = written();
  EXPECT_EQ(config["models"]["providers"]["mossling-managed"]["apiKey"], "tok");
  EXPECT_EQ(config["session"]["reset"]["mode"], "manual");
  EXPECT_EQ(config["gateway"]["port"], 1);
}

}  // namespace
}  // namespace mossling
