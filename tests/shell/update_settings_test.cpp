// Where the updater looks and which key it trusts: the built-in values, the
// start-up settings that replace them, and what is refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "minisign_signer.hpp"
#include "shell/update_settings.hpp"

namespace mossling {
namespace {

// Absent settings are a normal state rather than an error: resolving succeeds, and the result says
// through configured that there is no service to ask.
TEST(UpdateSettings, BuiltInValuesMeanNoUpdateService) {
  Result<UpdateSettings> s = resolve_update_settings(std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->configured) << "the default endpoint lies under .invalid";
  EXPECT_EQ(s->endpoint, kBuiltInUpdateEndpoint);
  // The placeholders must still be in the resolved endpoint, because fill_update_endpoint replaces
  // them in a separate step.
  EXPECT_NE(s->endpoint.find("{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
  EXPECT_EQ(std::string_view(kBuiltInUpdatePublicKey).size(), 152u);
  EXPECT_TRUE(decode_update_public_key(kBuiltInUpdatePublicKey));
}

TEST(UpdateSettings, ATestKeyIsAcceptedOnlyWithALoopbackEndpoint) {
  const std::string test_key = update_standin::public_key_setting(update_standin::generate_signing_key());
  const std::string path = "/{{target}}/{{arch}}/{{current_version}}";
  // A missing optional leaves the built-in value in force, so each row replaces the endpoint, the
  // key or both. The last row's key has 152 characters, as many as the built-in one, so it is
  // refused for its content and not for its length.
  const struct {
    const char* what;
    std::optional<std::string> endpoint;
    std::optional<std::string> key;
    std::string error;  // empty: accepted
  } cases[] = {
      {"loopback http, test key", "http://127.0.0.1:4321" + path, test_key, ""},
      {"other loopback address", "http://127.0.0.2:4321" + path, test_key, ""},
      {"IPv6 loopback", "http://[::1]:4321" + path, test_key, ""},
      {"localhost", "http://localhost:4321" + path, test_key, ""},
      {"https elsewhere, built-in key", "https://updates.example.com" + path, std::nullopt, ""},
      {"https elsewhere, test key", "https://updates.example.com" + path, test_key,
       "The update public key is refused: a key other than the built-in one is accepted only with a loopback "
       "update endpoint"},
      {"unconfigured default, test key", std::nullopt, test_key,
       "The update public key is refused: a key other than the built-in one"},
      {"plain http elsewhere", "http://updates.example.com" + path, std::nullopt,
       "The update endpoint is refused: updates are fetched over https only"},
      {"credentials that look like loopback", "http://127.0.0.1@updates.example.com" + path, std::nullopt,
       "The update endpoint is refused: updates are fetched over https only"},
      {"another scheme", "file:///tmp/update.json", std::nullopt, "The update endpoint is refused"},
      {"no address at all", "updates", std::nullopt, "The update endpoint is refused: not a web address"},
      {"malformed key", "http://127.0.0.1:4321" + path, std::string(152, 'A'),
       "The update public key is refused: the update public key is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result<UpdateSettings> s = resolve_update_settings(c.endpoint, c.key);
    if (c.error.empty()) {
      // Must stop the test on failure, since the next line reads through s.
      ASSERT_TRUE(s) << s.error();
      EXPECT_TRUE(s->configured);
    } else {
      ASSERT_FALSE(s);
      // Compares only the start of the message, which lets a row give a shortened text, as the one
      // for the unconfigured default does.
      EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
    }
  }
}

TEST(UpdateSettings, TheEndpointsPlaceholdersAreFilledIn) {
  // A placeholder is replaced wherever it occurs: {{arch}} becomes x86_64 both in the path and in
  // the query.
  EXPECT_EQ(fill_update_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}?a={{arch}}", "linux",
                                 "x86_64", "0.1.2026060301"),
            "https://u.example/linux/x86_64/0.1.2026060301?a=x86_64");
  // An unknown name and a placeholder without its closing braces stay in the text as they are.
  EXPECT_EQ(fill_update_endpoint("https://u.example/{{other}}/{{target", "linux", "x86_64", "1.0.0"),
            "https://u.example/{{other}}/{{target");
}

}  // namespace
}  // namespace mossling
