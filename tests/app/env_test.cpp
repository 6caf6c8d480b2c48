/*
 * Pins how settings are read from the process environment. read_env_snapshot reads afresh at each
 * call, whereas gog_keyring_password keeps what it first saw, so its tests run in a fresh process.
 * A value that is not valid UTF-8 counts as unset; an empty one counts as set, except for HOME.
 */
#include "core/env.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

using test::AppTest;

class Env : public AppTest {};

TEST_F(Env, SnapshotReadsEachVariableAsIs) {
  ::setenv("SHELL", "/bin/zsh", 1);
  ::setenv("USER", "", 1);
  ::setenv("TIDEWELL_STATE_DIR", "~/state ", 1);
  ::setenv("TIDEWELL_GATEWAY_TOKEN", "tok", 1);
  ::setenv("TIDEWELL_GATEWAY_PASSWORD", "pw", 1);
  ::setenv("MOSSLING_MANAGED_MODEL_ID", "m1", 1);
  ::setenv("AUTH_SERVER_URL", "https://a.example/", 1);
  Result<EnvSnapshot> snap = read_env_snapshot();
  ASSERT_TRUE(snap.ok());
  // This test never sets HOME, so the value compared is the one the fixture put in place.
  EXPECT_EQ(snap->home, sandbox().home().string());
  EXPECT_EQ(snap->shell, "/bin/zsh");
  EXPECT_EQ(snap->user, "");  // empty counts as set
  EXPECT_EQ(snap->state_dir, "~/state ");  // neither trimmed nor expanded
  EXPECT_EQ(snap->gateway_token, "tok");
  EXPECT_EQ(snap->gateway_password, "pw");
  EXPECT_EQ(snap->managed_model_id, "m1");
  // Trailing slashes are cut by auth_server_base_url, not here.
  EXPECT_EQ(snap->auth_server_url, "https://a.example/");  // unchanged
  EXPECT_FALSE(snap->debug);
}

// An empty or relative HOME counts as none: our files would otherwise land
// in whatever folder the program was started from.
TEST_F(Env, SnapshotNeedsAHomeFolder) {
  const struct {
    // The optional keeps an unset HOME apart from an empty one; both must be refused.
    std::optional<const char*> home;
    bool ok;
  } cases[] = {{std::nullopt, false}, {"\xff\xfe", false}, {"", false}, {"home/me", false}, {"/home/me", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    if (c.home) ::setenv("HOME", *c.home, 1);
    else ::unsetenv("HOME");
    Result<EnvSnapshot> snap = read_env_snapshot();
    // home_text and the snapshot must apply the same rule, so both are checked against one flag.
    EXPECT_EQ(home_text().has_value(), c.ok);
    if (c.ok) {
      ASSERT_TRUE(snap.ok());
      EXPECT_EQ(snap->home, *c.home);
    } else {
      ASSERT_FALSE(snap.ok());
      EXPECT_EQ(snap.error(), "HOME not set");
    }
  }
}

TEST_F(Env, InvalidUtf8CountsAsUnset) {
  ::setenv("SHELL", "/bin/\xc3", 1);
  ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", "\xff", 1);
  ::setenv("AUTH_SERVER_URL", "https://b.example", 1);
  Result<EnvSnapshot> snap = read_env_snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->shell, std::nullopt);
  // The invalid NEXT_PUBLIC_AUTH_SERVER_URL is passed over for the next variable, whereas an empty
  // one would have won.
  EXPECT_EQ(snap->auth_server_url, "https://b.example");
  EXPECT_EQ(auth_server_base_url(), "https://b.example");
}

TEST_F(Env, NothingIsCached) {
  EXPECT_FALSE(read_env_snapshot()->debug);
  ::setenv("MOSSLING_DEBUG", "true", 1);
  EXPECT_TRUE(read_env_snapshot()->debug);
}

TEST_F(Env, AuthServerBaseUrl) {
  struct Case {
    const char* next_public;  // nullptr: unset
    const char* auth;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, kBuiltInAuthServerUrl},
      {nullptr, "https://a.example//", "https://a.example"},
      {"https://n.example/", "https://a.example", "https://n.example"},
      {"", "https://a.example", ""},  // an empty value still wins
      {"///", nullptr, ""},
      {"https://n.example/base/", nullptr, "https://n.example/base"},
  };
  // Both variables are set or cleared in each round, so that nothing carries over from the row
  // before.
  for (const Case& c : cases) {
    if (c.next_public) ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", c.next_public, 1);
    else ::unsetenv("NEXT_PUBLIC_AUTH_SERVER_URL");
    if (c.auth) ::setenv("AUTH_SERVER_URL", c.auth, 1);
    else ::unsetenv("AUTH_SERVER_URL");
    EXPECT_EQ(auth_server_base_url(), c.expected)
        << (c.next_public ? c.next_public : "-") << " " << (c.auth ? c.auth : "-");
  }
  ::unsetenv("AUTH_SERVER_URL");
  ::unsetenv("NEXT_PUBLIC_AUTH_SERVER_URL");
  // The built-in address is a fallback of auth_server_base_url alone; the snapshot reports that
  // neither variable was set.
  EXPECT_EQ(read_env_snapshot()->auth_server_url, std::nullopt);
}

TEST(BuiltInAuthServerUrl, IsAnHttpsBaseWithoutTrailingSlash) {
  std::string_view url = kBuiltInAuthServerUrl;
  EXPECT_EQ(url.substr(0, 8), "https://");
  // Paths beginning with a slash are appended to this base, so one at its end would be doubled.
  EXPECT_NE(url.back(), '/');
}

TEST_F(Env, KeyringPasswordDefaultsAndIsReadOnce) {
  test::expect_in_fresh_process([] {
    // The child process reports by returning texts; an empty list means that nothing went wrong.
    std::vector<std::string> problems;
    ::unsetenv("MOSSLING_GOG_KEYRING_PASSWORD");
    // This first call fixes the value for the rest of the process, so it has to come before the
    // setenv below.
    if (gog_keyring_password() != "quartz-pim-lanyard07") problems.push_back("default differs");
    ::setenv("MOSSLING_GOG_KEYRING_PASSWORD", "later", 1);
    if (gog_keyring_password() != "quartz-pim-lanyard07") problems.push_back("read twice");
    return problems;
  });
}

TEST_F(Env, KeyringPasswordComesFromItsSetting) {
  test::expect_in_fresh_process([] {
    std::vector<std::string> problems;
    ::setenv("MOSSLING_GOG_KEYRING_PASSWORD", "s3cret", 1);
    // The variable is set before the first call; in a process that had already read the password,
    // the setting would come too late.
    if (gog_keyring_password() != "s3cret") problems.push_back("setting ignored");
    return problems;
  });
}

}  // namespace
}  // namespace mossling
