/*
 * Checks the variables that put the programs under a runtimes folder on the PATH and configure
 * them. read_env_extension_inputs gathers what is needed from the environment and the disk,
 * environment_extension turns that into an ordered list of changes, and
 * apply_environment_extension makes them in the process. The first tests pass inputs made by hand;
 * those with a fixture use the real environment and a sandbox folder.
 */
#include "app/environment_extension.hpp"
#include "core/env.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

using test::AppTest;

// Fixes the server address and the password so that cases vary only in the other three. The values
// are positional and must follow the field order of EnvExtensionInputs.
EnvExtensionInputs inputs(std::string home, std::string path, bool git_core) {
  return {std::move(home), std::move(path), "https://acct.example", "pw", git_core};
}

std::string value_of(const std::vector<EnvChange>& changes, std::string_view name) {
  for (const EnvChange& c : changes)
    if (c.name == name) return c.value;
  // A marker rather than an empty string, because a variable may be set to empty on purpose, as
  // BUN_INSTALL is.
  return "(not set)";
}

TEST(EnvironmentExtension, SetsTheVariablesInOrder) {
  std::vector<EnvChange> changes =
      environment_extension("/opt/m/runtimes", inputs("/home/u", "/usr/bin:/bin", true));
  const std::vector<EnvChange> expected = {
      {"PATH",
       "/opt/m/runtimes/git/bin:/opt/m/runtimes/node/bin:/opt/m/runtimes/bun/bin:"
       "/opt/m/runtimes/gog/bin:/opt/m/runtimes/python/bin:/opt/m/runtimes/uv/bin:"
       "/home/u/.tidewell/npm-global/bin:/usr/bin:/bin"},
      {"BUN_INSTALL", ""},
      {"NPM_CONFIG_PREFIX", "/home/u/.tidewell/npm-global"},
      {"TIDEWELL_PATH_BOOTSTRAPPED", "1"},
      {"GOG_CREDENTIALS_URL", "https://acct.example/api/auth/google-credentials"},
      {"GOG_KEYRING_PASSWORD", "pw"},
      {"GOG_KEYRING_BACKEND", "file"},
      {"GIT_EXEC_PATH", "/opt/m/runtimes/git/libexec/git-core"},
  };
  // Comparing whole vectors also checks the order and that no further variable is set.
  EXPECT_EQ(changes, expected);
}

TEST(EnvironmentExtension, EdgeForms) {
  struct Case {
    const char* label;
    EnvExtensionInputs in;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"no git-core folder", inputs("/h", "/bin", false), "GIT_EXEC_PATH", "(not set)"},
      {"HOME unset", inputs("", "/bin", false), "NPM_CONFIG_PREFIX", "/.tidewell/npm-global"},
      {"HOME unset, PATH", inputs("", "/bin", false), "PATH",
       "/r/git/bin:/r/node/bin:/r/bun/bin:/r/gog/bin:/r/python/bin:/r/uv/bin:"
       "/.tidewell/npm-global/bin:/bin"},
      {"PATH unset", inputs("/h", "", false), "PATH",
       "/r/git/bin:/r/node/bin:/r/bun/bin:/r/gog/bin:/r/python/bin:/r/uv/bin:"
       "/h/.tidewell/npm-global/bin:"},
      {"blanks are not quoted", inputs("/my home", "/a b", false), "NPM_CONFIG_PREFIX",
       "/my home/.tidewell/npm-global"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(environment_extension("/r", c.in), c.name), c.expected) << c.label;
}

// A suite of its own, since GoogleTest does not allow TEST and TEST_F to share a suite name.
class EnvironmentExtensionInputs : public AppTest {};

TEST_F(EnvironmentExtensionInputs, ReadsTheEnvironmentAndTheGitFolder) {
  ::setenv("PATH", "/x:/y", 1);
  ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", "https://n.example//", 1);
  std::string runtimes = (sandbox().root() / "runtimes").string();
  EnvExtensionInputs in = read_env_extension_inputs(runtimes);
  EXPECT_EQ(in.home, sandbox().home().string());
  EXPECT_EQ(in.path, "/x:/y");
  EXPECT_FALSE(in.git_core_dir_exists);
  // Both trailing slashes are cut before the path is appended, so the result has a single slash
  // after the host.
  EXPECT_EQ(value_of(environment_extension(runtimes, in), "GOG_CREDENTIALS_URL"),
            "https://n.example/api/auth/google-credentials");

  std::filesystem::create_directories(sandbox().root() / "runtimes" / "git" / "libexec" / "git-core");
  // The folder is looked for at each call: the same path gave false before it was created.
  EXPECT_TRUE(read_env_extension_inputs(runtimes).git_core_dir_exists);

  ::unsetenv("HOME");
  ::setenv("PATH", "\xff", 1);
  in = read_env_extension_inputs(runtimes);
  // An unset HOME and a PATH that is not valid UTF-8 both arrive as empty strings, not as errors.
  EXPECT_EQ(in.home, "");
  EXPECT_EQ(in.path, "");
}

TEST_F(EnvironmentExtensionInputs, ApplySetsTheProcessEnvironment) {
  ::setenv("BUN_INSTALL", "/users/own/bun", 1);
  ::setenv("GIT_EXEC_PATH", "/users/own/git", 1);
  apply_environment_extension("/r");
  // Set to empty, not removed: getenv would return null for a removed variable, and the comparison
  // would fail.
  EXPECT_STREQ(std::getenv("BUN_INSTALL"), "");
  // Without a git-core folder under /r the list has no GIT_EXEC_PATH entry, and a variable not in
  // the list is not touched.
  EXPECT_STREQ(std::getenv("GIT_EXEC_PATH"), "/users/own/git");  // left as it was
  EXPECT_STREQ(std::getenv("TIDEWELL_PATH_BOOTSTRAPPED"), "1");
  // Asks the function instead of naming a value, because the password depends on what the process
  // saw at its first reading.
  EXPECT_STREQ(std::getenv("GOG_KEYRING_PASSWORD"), gog_keyring_password().c_str());
}

}  // namespace
}  // namespace mossling
