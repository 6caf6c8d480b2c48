/*
 * Runs the commands configure_managed_provider and set_managed_provider_key against a gateway
 * configuration file in a sandboxed home, and checks both the answer and what the file holds
 * afterwards. Tests seed the file, issue a command through the fixture and read the file back, as
 * JSON where the content matters and as raw text where it must be untouched. Expected contents
 * come from entry() and managed_only(), with merge_patch laying the user's surviving settings over
 * them. The first command sets the provider entry and the default model, while the second renews
 * the key and leaves the model as it was.
 */
#include "setup/managed_provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "support/app_test.hpp"
#include "support/gateway_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class ManagedProvider : public test::AppTest {
 protected:
  // The server address set here ends in two slashes, while entry() expects one slash before
  // api/llm, so the comparisons also cover the trimming of the address.
  void SetUp() override {
    AppTest::SetUp();
    ::setenv("AUTH_SERVER_URL", "https://auth.example//", 1);
    // The commands do not create this folder: a write without it fails, as
    // FailuresLeaveTheFileAlone checks, so the fixture has to make it.
    fs::create_directories(sandbox().home() / ".tidewell");
  }
  fs::path path() { return test::gateway_config_path(sandbox().home()); }
  // Gives back the answer object for failures too, since an unusable token or file is told by
  // exit_code 1 inside it. A missing argument is different and comes through error(), so that test
  // calls the command directly.
  json configure(const std::string& token) {
    return call("configure_managed_provider", {{"authToken", token}}).value;
  }
  // Parses as strict JSON although the seeded files may be JSON5, so a comment or bare key left
  // behind by the command would make the test fail here.
  json written() { return json::parse(read_file(path())); }
  // The display name does not follow model_id: an entry for custom-model still carries the default
  // model's name. The extra pair of braces around the model makes "models" an array holding one
  // object.
  static json entry(const std::string& token, const std::string& model_id) {
    return {{"api", "anthropic-messages"},
            {"apiKey", token},
            {"baseUrl", "https://auth.example/api/llm"},
            {"models",
             {{{"contextWindow", 1000000},
               {"id", model_id},
               {"name", "Claude Sonnet 4.6 (Managed)"}}}}};
  }
  // A file holding nothing but what the command writes, with the default model.
  static json managed_only(const std::string& token) {
    const std::string id = "us.anthropic.claude-sonnet-4-6";
    // The default model is written as provider, slash, model id, so the part before the slash has
    // to equal the key under providers.
    return {{"agents", {{"defaults", {{"model", {{"primary", "mossling-managed/" + id}}}}}}},
            {"models",
             {{"mode", "merge"}, {"providers", {{"mossling-managed", entry(token, id)}}}}}};
  }
};

TEST_F(ManagedProvider, FreshFileHoldsOnlyTheManagedSettings) {
  // The blanks around the token are deliberate: they must reach the file as given, although a
  // token of nothing but blanks is refused elsewhere in this file.
  json out = configure(" tok ");
  EXPECT_EQ(out, json({{"command", "configure managed provider"},
                       {"output", "Managed provider configured at " + path().string()},
                       {"exit_code", 0}}));
  const json expected = managed_only(" tok ");
  EXPECT_EQ(written(), expected);
  EXPECT_EQ(read_file(path()), expected.dump(2));  // sorted, two blanks, no final line feed
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds the user's sign-in token
}

TEST_F(ManagedProvider, ReplacesItsEntryAndKeepsTheRest) {
  ::setenv("MOSSLING_MANAGED_MODEL_ID", "custom-model", 1);
  // The seed uses a comment, bare keys and a trailing comma, so the command has to read JSON5. The
  // loose mode 0644 set below it lets the last check show that a rewrite tightens an existing
  // file.
  write_file(path(), R"({// hand-edited
    models: {mode: "replace", providers: {other: {apiKey: "k"}, "mossling-managed": {extra: 1}}},
    agents: {defaults: {model: "plain/text", workspace: "~/w"}},
    gateway: {port: 1234},
  })");
  ::chmod(path().c_str(), 0644);
  // The second run works on the file the first one wrote, so the checks also show that repeating
  // the command replaces the token and adds no second entry.
  configure("first");
  json out = configure("second");
  EXPECT_EQ(out["exit_code"], 0);
  json config = written();
  EXPECT_EQ(config["models"]["mode"], "replace");  // the user's mode stays
  EXPECT_EQ(config["models"]["providers"]["other"], json({{"apiKey", "k"}}));
  // The whole entry is compared, so the seeded "extra" must be gone: the command replaces its
  // entry and does not merge into it.
  EXPECT_EQ(config["models"]["providers"]["mossling-managed"], entry("second", "custom-model"));
  EXPECT_EQ(
      config["agents"]["defaults"],
      json({{"model", {{"primary", "mossling-managed/custom-model"}}}, {"workspace", "~/w"}}));
  EXPECT_EQ(config["gateway"], json({{"port", 1234}}));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the account's token is for no other local user
}

// The model is what the command sets, whatever form it had; null is no
// setting; a mode the user chose stays.
TEST_F(ManagedProvider, TheModelInAnyFormBecomesTheManagedOne) {
  // Each pair is the file before the command and the patch of user settings expected on top of
  // managed_only("t"). An empty patch means that nothing of the old text shows in the result.
  const std::pair<const char*, json> cases[] = {
      {R"({"agents":{"defaults":{"model":"anthropic/claude-opus-4"}}})", json::object()},
      {R"({"agents":{"defaults":{"model":["a"]}},"models":null})", json::object()},
      {R"({"agents":{"defaults":null},"models":{"providers":null}})", json::object()},
      {R"({"models":{"mode":"replace","providers":{"mossling-managed":null,"other":{"apiKey":"k"}}},
           "agents":{"defaults":{"model":{"fallbacks":["a"]}}}})",
       json({{"models", {{"mode", "replace"}, {"providers", {{"other", {{"apiKey", "k"}}}}}}},
             {"agents", {{"defaults", {{"model", {{"fallbacks", {"a"}}}}}}}}})},
  };
  for (const auto& [before, kept] : cases) {
    write_file(path(), before);
    ASSERT_EQ(configure("t")["exit_code"], 0) << before;
    json expected = managed_only("t");
    // merge_patch goes key by key through objects. In the last case the model keeps its managed
    // primary and gains fallbacks ["a"], and the mode goes from "merge" back to the user's
    // "replace".
    expected.merge_patch(kept);
    EXPECT_EQ(written(), expected) << before;
  }
}

// A section of another type on the way is the user's: refused with the
// reason, the file untouched.
TEST_F(ManagedProvider, SectionsOfAnotherTypeAreKept) {
  const std::string p = path().string();
  // The reason names the dotted path of the section that stopped the command and its JSON type,
  // with a string called a text. An empty array is refused as well, as agents.defaults shows.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"configure_managed_provider", R"({"models":"x"})",
       "Cannot configure the managed provider in " + p + ": models is a text, not an object"},
      {"configure_managed_provider", R"({"models":{"providers":3}})",
       "Cannot configure the managed provider in " + p + ": models.providers is a number, not an object"},
      {"configure_managed_provider", R"({"agents":{"defaults":[]}})",
       "Cannot configure the managed provider in " + p + ": agents.defaults is an array, not an object"},
      {"set_managed_provider_key", R"({"models":{"providers":["x"]}})",
       "Cannot set the managed provider key in " + p + ": models.providers is an array, not an object"},
      // The entry itself, switched off by hand, is the user's as much.
      {"configure_managed_provider", R"({"models":{"providers":{"mossling-managed":"disabled","other":{}}}})",
       "Cannot configure the managed provider in " + p +
           ": models.providers.mossling-managed is a text, not an object"},
      {"set_managed_provider_key", R"({"models":{"providers":{"mossling-managed":"disabled"}}})",
       "Cannot set the managed provider key in " + p +
           ": models.providers.mossling-managed is a text, not an object"},
      {"set_managed_provider_key", R"({"models":{"providers":{"mossling-managed":false}}})",
       "Cannot set the managed provider key in " + p +
           ": models.providers.mossling-managed is a boolean, not an object"},
  };
  for (const auto& [command, before, output] : cases) {
    write_file(path(), before);
    json out = call(command, {{"authToken", "t"}}).value;
    EXPECT_EQ(out["output"], output) << before;
    EXPECT_EQ(out["exit_code"], 1) << before;
    // Compares text and not parsed JSON, so even a rewrite with equal content would fail.
    EXPECT_EQ(read_file(path()), before);
  }
  // The agents' model is not the key renewal's business.
  write_file(path(), R"({"agents":"mine"})");
  EXPECT_EQ(call("set_managed_provider_key", {{"authToken", "t"}}).value["exit_code"], 0);
}

TEST_F(ManagedProvider, FailuresLeaveTheFileAlone) {
  const std::string p = path().string();
  struct Case {
    const char* token;
    const char* file;  // nullptr: none
    std::string output_prefix;
  };
  // A blank token is refused with a usable file in place. The byte 0xFF cannot occur in UTF-8, so
  // that file fails as unreadable and not as unparsable, which gives a different message.
  const Case cases[] = {
      {" \t\n", "{}", "Auth token is required."},
      {"", "{}", "Auth token is required."},
      {"t", "{oops", "Cannot parse " + p + ": "},
      {"t", "\xff{}", "Failed to read " + p + ": "},
  };
  for (const Case& c : cases) {
    write_file(path(), c.file);
    json out = configure(c.token);
    EXPECT_EQ(out["command"], "configure managed provider");
    EXPECT_EQ(out["exit_code"], 1);
    // Just the start is compared, because the rest of the message is the detail of the parse or
    // read error.
    EXPECT_TRUE(out["output"].get<std::string>().starts_with(c.output_prefix)) << out;
    EXPECT_EQ(read_file(path()), c.file);
  }
  // These steps take away the folder and then HOME, which the cases above depend on, so they have
  // to come last.
  fs::remove_all(sandbox().home() / ".tidewell");
  json out = configure("t");
  EXPECT_TRUE(out["output"].get<std::string>().starts_with("Failed to write " + p + ": ")) << out;
  EXPECT_FALSE(fs::exists(sandbox().home() / ".tidewell"));  // the folder is not created
  ::unsetenv("HOME");
  EXPECT_EQ(configure("t")["output"], "HOME not set");
  // HOME is still unset here, yet the answer is about the argument: the required key is checked
  // before the home folder is looked up.
  EXPECT_TRUE(call("configure_managed_provider")
                  .error()
                  .ends_with("command configure_managed_provider missing required key authToken"));
}

TEST_F(ManagedProvider, KeyAloneIsRenewedAndTheModelStays) {
  struct Case {
    const char* before;
    json after;  // merged over `before`
  };
  // As a patch this touches apiKey alone, so the old address and model list in the first case are
  // expected to stay stale.
  const json key_only = {{"models", {{"providers", {{"mossling-managed", {{"apiKey", "fresh"}}}}}}}};
  // Has no agents part: when the entry is missing, the renewal adds it without choosing a default
  // model, even in an empty file.
  const json whole_entry = {{"models", {{"mode", "merge"},
                                        {"providers", {{"mossling-managed", entry("fresh", "us.anthropic.claude-sonnet-4-6")}}}}}};
  const Case cases[] = {
      // A managed set-up of an older model and address: only the key changes.
      {R"({"agents":{"defaults":{"model":{"primary":"mossling-managed/old-model"}}},
           "models":{"mode":"replace","providers":{"mossling-managed":{"apiKey":"stale","baseUrl":"https://old/api/llm",
           "models":[{"id":"old-model"}]},"other":{"apiKey":"k"}}}})",
       key_only},
      // No entry yet: the whole entry, and the user's model is left alone.
      {R"({"agents":{"defaults":{"model":{"primary":"anthropic/claude-sonnet-4-5"}}}})", whole_entry},
      {R"({"models":{"providers":{"mossling-managed":null}}})", whole_entry},
      {"{}", whole_entry},
  };
  for (const Case& c : cases) {
    write_file(path(), c.before);
    json out = call("set_managed_provider_key", {{"authToken", "fresh"}}).value;
    EXPECT_EQ(out, json({{"command", "set managed provider key"},
                         {"output", "Managed provider key set at " + path().string()},
                         {"exit_code", 0}}))
        << c.before;
    // The patch is laid over the file's former content, so whatever the command changes beyond it
    // shows as a difference. A null entry is simply replaced by the patch's object.
    json expected = json::parse(c.before);
    expected.merge_patch(c.after);
    EXPECT_EQ(written(), expected) << c.before;
  }
}

// The dashboard renews the key at every signed-in start: the same key leaves
// the file as it was, comments and all.
TEST_F(ManagedProvider, TheSameKeyIsNoRewrite) {
  // The comment and the trailing comma would be lost in any rewrite. The entry holds nothing but
  // the key, so this also shows that its absent fields are not filled in when the key matches.
  const std::string before = R"({models: {providers: {"mossling-managed": {apiKey: "fresh"}}}, // mine
  })";
  write_file(path(), before);
  EXPECT_EQ(call("set_managed_provider_key", {{"authToken", "fresh"}}).value["exit_code"], 0);
  EXPECT_EQ(read_file(path()), before);
}

TEST_F(ManagedProvider, KeyRenewalNeedsAToken) {
  write_file(path(), "{}");
  for (const char* token : {"", " \t\n"}) {
    json out = call("set_managed_provider_key", {{"authToken", token}}).value;
    EXPECT_EQ(out["output"], "Auth token is required.");
    EXPECT_EQ(out["exit_code"], 1);
  }
  // With a usable token "{}" would have gained the whole entry, so the unchanged text shows that
  // the refusal comes before any write.
  EXPECT_EQ(read_file(path()), "{}");
}

}  // namespace
}  // namespace mossling
