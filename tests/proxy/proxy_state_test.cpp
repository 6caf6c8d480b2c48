// Which token a request presents, when the table accepts it, the pairing
// token's shape and the port setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_state.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

// A header that fits the scheme ends the search, even when its token is empty; an absent or unfit
// one leads on to the query. There the first piece with the key token and an = decides, so
// ?token=&token=q gives an empty token rather than q.
TEST(PresentedToken, HeaderFirstThenTheFirstTokenPieceOfTheQuery) {
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    std::string target;
    std::optional<std::string> token;
  } cases[] = {
      {"bearer header", "Bearer abc", "/api/agents", "abc"},
      {"rest kept as is", "Bearer a b\tc", "/x", "a b\tc"},
      {"bearer alone is an empty token, query ignored", "Bearer ", "/x?token=q", ""},
      // HTTP drops blanks at the end of a value: "Bearer " arrives so.
      {"bearer as the HTTP reader hands it on", "Bearer", "/x?token=q", ""},
      {"header beats query", "Bearer h", "/x?token=q", "h"},
      {"lower-case scheme falls back to the query", "bearer h", "/x?token=q", "q"},
      {"no blank after the scheme", "Bearerh", "/x?token=q", "q"},
      {"other scheme", "Basic h", "/x", std::nullopt},
      {"control character in the header", "Bearer a\x01", "/x?token=q", "q"},
      {"first token piece wins even when empty", std::nullopt, "/x?token=&token=q", ""},
      {"piece without = is passed over", std::nullopt, "/x?token&token=q", "q"},
      {"only a token piece without =", std::nullopt, "/x?token", std::nullopt},
      {"value after the first =", std::nullopt, "/x?a=1&token=b=c", "b=c"},
      {"no percent-decoding", std::nullopt, "/x?token=a%20b", "a%20b"},
      {"key must be exactly token", std::nullopt, "/x?Token=a&tokens=b", std::nullopt},
      {"no query", std::nullopt, "/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals keeps an empty token apart from none at all.
    EXPECT_EQ(presented_token(c.authorization, c.target), c.token);
  }
}

// Both lifetimes count from the issue time 1000 and include their last second: 300 seconds without
// a name (1300 passes, 1301 does not), 2'592'000 with one, even an empty one. The third entry is
// well within its lifetime at 1000, so only its epoch can refuse it.
TEST(TokenTable, AcceptsExactTokensWithinTheirLifetime) {
  const std::uint64_t epoch = 7;
  const std::vector<PairingToken> table = {
      {"short0000000000000000000000000000", std::nullopt, 1000, epoch},
      {"named0000000000000000000000000000", "", 1000, epoch},
      {"owner0000000000000000000000000000", "", 1000, epoch - 1},  // issued for the owner before
  };
  struct Case {
    const char* token;
    std::uint64_t now;
    bool accepted;
  } cases[] = {
      {"short0000000000000000000000000000", 1300, true},
      {"short0000000000000000000000000000", 1301, false},
      {"named0000000000000000000000000000", 1000 + 2'592'000, true},
      {"named0000000000000000000000000000", 1001 + 2'592'000, false},
      {"short0000000000000000000000000000", 10, true},  // issued in the future: age 0
      {"SHORT0000000000000000000000000000", 1000, false},
      {"short000000000000000000000000000", 1000, false},
      {"short00000000000000000000000000000", 1000, false},
      {"", 1000, false},
      {"owner0000000000000000000000000000", 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.token << " at " << c.now);
    EXPECT_EQ(token_accepted(table, c.token, c.now, epoch), c.accepted);
  }
}

TEST(PairingTokenShape, IsARandomVersion4UuidInLowercaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = random_uuid_hex();
    // Fatal on a wrong length, since the fixed positions below might otherwise lie past the end.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    // Without dashes the third group starts at 8 + 4 = 12, and its first digit is the version.
    EXPECT_EQ(token[12], '4') << token;
    // The fourth group starts at 16; its top two bits are 10, which leaves the digits 8 to b.
    EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The first check runs before the test sets the variable. 65536 is one more than 16 bits can hold
// and must not wrap round to 0, and 12x must not be read as 12; each falls back to 18800.
TEST(ProxyPortSetting, ReadsAValidPortElse18800) {
  test::Sandbox sandbox;
  EXPECT_EQ(proxy_port_setting(), 18800);
  struct Case {
    const char* value;
    std::uint16_t port;
  } cases[] = {{"4242", 4242}, {"0", 18800}, {"65536", 18800}, {"12x", 18800}, {"", 18800}};
  for (const Case& c : cases) {
    ::setenv("MOSSLING_PROXY_PORT", c.value, 1);
    EXPECT_EQ(proxy_port_setting(), c.port) << c.value;
  }
}

}  // namespace
}  // namespace mossling
