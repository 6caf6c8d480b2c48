#include "setup/providers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "setup/setup_test_support.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

struct AuthCase {
  const char* name;
  const char* provider;
  const char* status;
  ExistingAuthStatus expected;
};

const AuthCase kAuthCases[] = {
    {"gemini takes a google-antigravity line by prefix", "gemini",
     "  - google-antigravity:user@example.com  token=0 api_key=0 oauth=1 | account=user@example.com\n",
     {true, "setup_token", ""}},
    {"token before api_key before oauth", "anthropic",
     "- anthropic:a token=2 api_key=1 oauth=1 | key=anthropic:a:sk-ant-oat01-...9\n",
     {true, "setup_token", "sk-ant-oat01-...9"}},
    {"api_key before oauth", "openai", "- openai:default token=0 api_key=1 oauth=4 | sk-proj-...1\r\n",
     {true, "api_key", "sk-proj-...1"}},
    {"a later line with a credential wins", "kimi",
     "- moonshot:default token=0 api_key=1 oauth=0 | (none)\n"
     "- kimi-coding:default token=0 api_key=1 oauth=0 | key=kimi-coding:default:sk-kc-...2\n",
     {true, "api_key", "sk-kc-...2"}},
    {"the first line without one is kept", "kimi",
     "- moonshot:a token=0 api_key=1 oauth=0 | (none)\n- kimi:b token=1 api_key=0 oauth=0\n",
     {true, "api_key", ""}},
    {"all counters 0 do not count", "openai", "- openai:default token=0 api_key=0 oauth=0 | sk-x\n",
     {}},
    {"an overflowing counter reads 0", "openai",
     "- openai:default token=99999999999 api_key=0 oauth=0 | sk-x\n", {}},
    {"a key with a scope after it is taken whole", "anthropic",
     "- anthropic:default token=0 api_key=1 oauth=0 | key=sk-ant-...3:scope\n",
     {true, "api_key", "sk-ant-...3:scope"}},
    {"another provider's line", "moonshot", "- openai:default token=1 api_key=0 oauth=0 | sk-x\n",
     {}},
    {"google has no profile names", "google", "- google:default token=1 api_key=0 oauth=0 | sk-x\n",
     {}},
    {"unknown provider", "mistral", "- mistral:default token=1 api_key=0 oauth=0 | sk-x\n", {}},
};

TEST(ParseExistingAuth, StatusLinesByProviderName) {
  for (const AuthCase& c : kAuthCases) {
    ExistingAuthStatus got = parse_existing_auth(c.status, c.provider);
    EXPECT_EQ(existing_auth_json(got), existing_auth_json(c.expected)) << c.name;
  }
}

class Providers : public test::StandinCliTest {
 protected:
  fs::path profiles_file() {
    return sandbox().home() / ".tidewell" / "agents" / "main" / "agent" / "auth-profiles.json";
  }
};

TEST_F(Providers, ExistingAuthAsksTheGatewaysStatus) {
  EXPECT_EQ(call("check_existing_auth", {{"provider", "anthropic"}}).text,
            R"({"exists":true,"kind":"api_key","masked":"sk-ant-api03-...7f3a"})");
  EXPECT_EQ(call("check_existing_auth", {{"provider", "gemini"}}).value,
            json({{"exists", true}, {"kind", "setup_token"}, {"masked", ""}}));
  ::setenv("TIDEWELL_FAKE_MODELS_STATUS_EXIT", "1", 1);
  EXPECT_EQ(call("check_existing_auth", {{"provider", "anthropic"}}).text,
            R"({"exists":false,"kind":"","masked":""})");
}

TEST_F(Providers, OnboardingHandsTheKeyOverAndShowsItMasked) {
  struct Case {
    const char* provider;
    const char* key;
    const char* flag;
  } cases[] = {{"anthropic", "sk-ant-plain", "--anthropic-api-key"},
               {"google", "AIza'quoted'key", "--gemini-api-key"},
               {"kimi-coding", "k'", "--kimi-code-api-key"}};
  for (const Case& c : cases) {
    test::CallOutcome out = call("save_provider_onboard", {{"provider", c.provider}, {"apiKey", c.key}});
    EXPECT_EQ(out.value,
              json({{"command", fmt::format("tidewell onboard --non-interactive {} ***", c.flag)},
                    {"output", fmt::format("Onboarded with {}.\n", std::string(c.flag).substr(2))},
                    {"exit_code", 0}}))
        << c.provider;
    EXPECT_EQ(recorded_argvs().back(), json({"onboard", "--non-interactive", c.flag, c.key}));
  }
  EXPECT_EQ(call("save_provider_onboard", {{"provider", "kimi"}, {"apiKey", "k"}}).text,
            R"({"command":"tidewell onboard","output":"Unknown provider for onboard: kimi","exit_code":1})");
  EXPECT_EQ(recorded_argvs().size(), 3u) << "an unknown provider runs nothing";

  // A program that prints the key back (its arguments, an error naming it).
  sandbox().write_program("tidewell", "echo \"onboard called with: $*\"; echo \"error: invalid key $4\" >&2; exit 1");
  test::CallOutcome echoed = call("save_provider_onboard", {{"provider", "anthropic"}, {"apiKey", "sk-proj-abc'def"}});
  EXPECT_EQ(echoed.value["output"],
            "onboard called with: onboard --non-interactive --anthropic-api-key ***\nerror: invalid key ***\n");
  EXPECT_EQ(echoed.value["exit_code"], 1);
}

TEST_F(Providers, DefaultModelGoesThroughTheGateway) {
  EXPECT_EQ(call("save_provider_config", {{"model", ""}}).text,
            R"({"command":"tidewell models set","output":"No model specified.","exit_code":1})");
  EXPECT_TRUE(recorded_argvs().empty());
  const std::string model = "mossling-managed/us.anthropic.claude-sonnet-4-6";
  test::CallOutcome out = call("save_provider_config", {{"model", model}});
  EXPECT_EQ(out.value["command"], "tidewell models set '" + model + "'");
  EXPECT_EQ(out.value["exit_code"], 0);
  json config = json::parse(test::read_file(sandbox().home() / ".tidewell" / "tidewell.json"));
  EXPECT_EQ(config["agents"]["defaults"]["model"]["primary"], model);
}

TEST_F(Providers, AuthProfileFileExactTextAndPrivateModes) {
  test::CallOutcome out = call("save_auth_profile", {{"provider", "gemini"}, {"apiKey", "AIza-1"}});
  EXPECT_EQ(out.value, json({{"command", "write auth-profiles.json"},
                             {"output", "Saved auth profile at " + profiles_file().string()},
                             {"exit_code", 0}}));
  EXPECT_EQ(test::read_file(profiles_file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"default\": \"gemini\",\n"
            "  \"profiles\": {\n"
            "    \"gemini\": {\n"
            "      \"provider\": \"gemini\",\n"
            "      \"apiKey\": \"AIza-1\",\n"
            "      \"env\": \"GOOGLE_API_KEY\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(fs::status(profiles_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(profiles_file().parent_path()).permissions(), fs::perms::owner_all);
}

// The command owns the whole file and its folder: a key written into a file or a
// folder that others could read leaves both private to the user.
TEST_F(Providers, AuthProfileMakesLooseModesPrivate) {
  const fs::path dir = profiles_file().parent_path();
  fs::create_directories(dir);
  test::write_file(profiles_file(), "{}");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(profiles_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
  ASSERT_EQ(call("save_auth_profile", {{"provider", "openai"}, {"apiKey", "k"}}).value["exit_code"], 0);
  EXPECT_EQ(fs::status(profiles_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
}

// A pasted key with quotes, backslashes or a stray tab or line feed still
// gives a file the gateway can read.
TEST_F(Providers, AuthProfileKeyWithSpecialCharactersStaysValidJson) {
  const std::string key = "a\"b\\c\td\n";
  ASSERT_EQ(call("save_auth_profile", {{"provider", "kimi"}, {"apiKey", key}}).value["exit_code"], 0);
  json doc = json::parse(test::read_file(profiles_file()));
  EXPECT_EQ(doc["profiles"]["kimi"], json({{"provider", "kimi"}, {"apiKey", key}, {"env", "KIMI_API_KEY"}}));
}

// The file holds the user's other credentials too: a save adds its profile
// (or replaces the provider's own, in place) and makes it the default; the
// other profiles and keys the gateway keeps there stay as they were.
TEST_F(Providers, AuthProfileKeepsTheOtherCredentials) {
  test::write_file(profiles_file(), R"({
  "version": 1,
  "default": "anthropic",
  "profiles": {
    "anthropic": {"provider": "anthropic", "token": "sk-ant-oat01-x", "expires": 1767225600000},
    "openai": {"provider": "openai", "apiKey": "sk-proj-y", "env": "OPENAI_API_KEY"}
  },
  "lastGood": {"anthropic": "anthropic"}
})");
  test::CallOutcome out = call("save_auth_profile", {{"provider", "moonshot"}, {"apiKey", "sk-m"}});
  EXPECT_EQ(out.value, json({{"command", "write auth-profiles.json"},
                             {"output", "Saved auth profile at " + profiles_file().string()},
                             {"exit_code", 0}}));
  ASSERT_EQ(call("save_auth_profile", {{"provider", "openai"}, {"apiKey", "sk-new"}}).value["exit_code"], 0);
  EXPECT_EQ(test::read_file(profiles_file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"default\": \"openai\",\n"
            "  \"profiles\": {\n"
            "    \"anthropic\": {\n"
            "      \"provider\": \"anthropic\",\n"
            "      \"token\": \"sk-ant-oat01-x\",\n"
            "      \"expires\": 1767225600000\n"
            "    },\n"
            "    \"openai\": {\n"
            "      \"provider\": \"openai\",\n"
            "      \"apiKey\": \"sk-new\",\n"
            "      \"env\": \"OPENAI_API_KEY\"\n"
            "    },\n"
            "    \"moonshot\": {\n"
            "      \"provider\": \"moonshot\",\n"
            "      \"apiKey\": \"sk-m\",\n"
            "      \"env\": \"MOONSHOT_API_KEY\"\n"
            "    }\n"
            "  },\n"
            "  \"lastGood\": {\n"
            "    \"anthropic\": \"anthropic\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(fs::status(profiles_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// An empty file holds nothing to keep: the save writes the profile into it.
TEST_F(Providers, AuthProfileFillsAnEmptyFile) {
  for (const char* before : {"", "  \n"}) {
    SCOPED_TRACE(testing::PrintToString(before));
    test::write_file(profiles_file(), before);
    EXPECT_EQ(call("save_auth_profile", {{"provider", "moonshot"}, {"apiKey", "sk-m"}}).value["exit_code"], 0);
    EXPECT_EQ(json::parse(test::read_file(profiles_file()))["profiles"]["moonshot"]["apiKey"], "sk-m");
  }
}

// A file the save cannot take apart holds credentials all the same: it is
// left byte for byte, and the answer says why.
TEST_F(Providers, AuthProfileLeavesAFileItCannotTakeApart) {
  const std::string p = profiles_file().string();
  struct Case {
    std::string before;
    std::string why;  // after "Cannot save the auth profile in <file>: "; empty: any parse error
  } cases[] = {
      {R"({"profiles": {"anthropic": {"token": "t"}},)", ""},
      {R"([{"provider": "anthropic"}])", "the top level is an array, not an object"},
      {R"({"profiles": "anthropic:t"})", "profiles is a text, not an object"},
      {"{\"profiles\": {\"a\": {\"apiKey\": \"caf\xe9\"}}}", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    test::write_file(profiles_file(), c.before);
    json out = call("save_auth_profile", {{"provider", "moonshot"}, {"apiKey", "k"}}).value;
    const std::string prefix = "Cannot save the auth profile in " + p + ": ";
    EXPECT_TRUE(out["output"].get<std::string>().starts_with(prefix + c.why)) << out;
    EXPECT_NE(out["output"], prefix) << out;
    EXPECT_EQ(out["exit_code"], 1);
    EXPECT_TRUE(test::read_file(profiles_file()) == c.before);
  }
}

TEST_F(Providers, AuthProfileFailuresAreAnswers) {
  EXPECT_EQ(call("save_auth_profile", {{"provider", "mistral"}, {"apiKey", "k"}}).value["output"],
            "Unknown provider: mistral");
  fs::create_directories(sandbox().home() / ".tidewell" / "agents");
  test::write_file(sandbox().home() / ".tidewell" / "agents" / "main", "a file, not a folder");
  test::CallOutcome blocked = call("save_auth_profile", {{"provider", "openai"}, {"apiKey", "k"}});
  EXPECT_EQ(blocked.value["exit_code"], 1);
  EXPECT_TRUE(blocked.value["output"].get<std::string>().starts_with("Failed to create "))
      << blocked.text;
  // The profile's own folder taken by a file: the folder cannot be made.
  fs::remove(sandbox().home() / ".tidewell" / "agents" / "main");
  const fs::path dir = profiles_file().parent_path();
  test::write_file(dir, "a file, not a folder");
  EXPECT_EQ(call("save_auth_profile", {{"provider", "openai"}, {"apiKey", "k"}}).value["output"],
            fmt::format("Failed to create {}: File exists (os error 17)", dir.string()));
  ::unsetenv("HOME");
  test::CallOutcome no_home = call("save_auth_profile", {{"provider", "openai"}, {"apiKey", "k"}});
  ::setenv("HOME", sandbox().home().c_str(), 1);
  EXPECT_EQ(no_home.text, R"({"command":"write auth-profiles.json","output":"HOME not set","exit_code":1})");
}

}  // namespace
}  // namespace mossling
