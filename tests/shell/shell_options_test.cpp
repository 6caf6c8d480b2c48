// The program's arguments: its one option and deep links; anything else is
// refused (the program then ends with status 2).
#include <gtest/gtest.h>

#include "shell/deep_links.hpp"
#include "shell/shell.hpp"

namespace mossling {
namespace {

// Builds an argv as main gets it, with the program name first. The insert has to come before the
// pointers are taken because it moves the strings; args is a copy that lives until the call
// returns.
Result<ShellOptions> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "mossling");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return parse_shell_options(static_cast<int>(argv.size()), argv.data());
}

// The option stands between the two links to show that it does not break their order; the second
// link also keeps its capitals.
TEST(ShellOptions, DeepLinksAreKeptInOrderAndOtherArgumentsRefused) {
  Result<ShellOptions> ok = parse({"mossling://auth/callback?token=t", "--automation", "MOSSLING://b"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->automation);
  EXPECT_EQ(ok->deep_links, (std::vector<std::string>{"mossling://auth/callback?token=t", "MOSSLING://b"}));

  Result<ShellOptions> refused = parse({"--help"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown argument: --help");
}

// Schemes are case-insensitive, and a URL of ours needs no "//".
TEST(ShellOptions, TheDeepLinkSchemeIsReadAsUrlsAreRead) {
  const struct {
    const char* arg;
    bool link;
  } cases[] = {
      {"mossling://auth/callback?token=t", true},
      {"MOSSLING://x", true},
      {"Mossling://x", true},
      {"mossling:auth/callback?token=t", true},
      {"MoSsLiNg:x", true},
      {"mossling:/x", true},
      {"mossling:", false},
      {"mossling://", false},
      {"mossling:///", false},
      {"mossling-dev://auth/callback", false},
      {"mosslingx://a", false},
      {"xmossling://a", false},
      {" mossling://a", false},
      {"https://example.com", false},
      {"--help", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(is_deep_link(c.arg), c.link);
    // The plain "a" must be dropped in each case.
    EXPECT_EQ(deep_links_in({"a", c.arg}), c.link ? std::vector<std::string>{c.arg} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace mossling
