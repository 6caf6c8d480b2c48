// The program's arguments: its one option and deep links; anything else is
// refused (the program then ends with status 2).
#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace mossling {
namespace {

Result<ShellOptions> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "mossling");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return parse_shell_options(static_cast<int>(argv.size()), argv.data());
}

TEST(ShellOptions, DeepLinksAreKeptInOrderAndOtherArgumentsRefused) {
  Result<ShellOptions> ok = parse({"mossling://auth/callback?token=t", "--automation", "mossling://b"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->automation);
  EXPECT_EQ(ok->deep_links, (std::vector<std::string>{"mossling://auth/callback?token=t", "mossling://b"}));

  for (const char* refused : {"mossling-dev://auth/callback", "mossling:", "mossling://", "https://example.com",
                              "--help", "MOSSLING://x"}) {
    Result<ShellOptions> r = parse({refused});
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error(), std::string("unknown argument: ") + refused);
  }
}

}  // namespace
}  // namespace mossling
