// Which client a failed pairing counts against, and how the count behaves:
// per window, with attempts under way counted, a refusal logged once.
#include <gtest/gtest.h>

#include "core/timing.hpp"
#include "proxy/pairing_limit.hpp"
#include "proxy/proxy_http.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;

TEST(PairingClient, NetworkPeersByAddressTunnelClientsByWhatTheTunnelForwarded) {
  struct Case {
    const char* name;
    std::string peer;
    bool loopback;
    std::optional<std::string> forwarded;
    std::string key;
    std::size_t limit;
  } cases[] = {
      {"a peer on the network", "192.168.1.20", false, std::nullopt, "192.168.1.20", 10},
      {"its forwarding header is not believed", "192.168.1.20", false, "203.0.113.9", "192.168.1.20", 10},
      {"through the tunnel", "127.0.0.1", true, "203.0.113.9", "tunnel 203.0.113.9", 10},
      {"through the tunnel, with blanks", "127.0.0.1", true, " 203.0.113.9 ", "tunnel 203.0.113.9", 10},
      {"an IPv6 client by its network", "127.0.0.1", true, "2001:db8:1:2:aaaa::1", "tunnel 2001:db8:1:2::/64", 10},
      {"through the tunnel, no address", "127.0.0.1", true, std::nullopt, "tunnel", 30},
      {"through the tunnel, no address but words", "127.0.0.1", true, "unknown", "tunnel", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyRequest request;
    request.peer_address = c.peer;
    request.peer_is_loopback = c.loopback;
    request.forwarded_client = c.forwarded;
    const PairingClient client = pairing_client_of(request);
    EXPECT_EQ(client.key, c.key);
    EXPECT_EQ(client.limit, c.limit);
  }
}

TEST(PairingLimiter, CountsFailuresAndAttemptsUnderWayPerWindow) {
  timing().pairing_failure_window = 60s;
  PairingLimiter limiter;
  const PairingClient guesser{"a", "a", 3};
  const PairingClient other{"b", "b", 3};
  const auto t0 = PairingLimiter::Clock::now();

  // Three at once fill the allowance before any has failed.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(limiter.begin(guesser, t0));
  const auto refused = limiter.begin(guesser, t0);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->first_in_window);
  // A success gives its place back; failures keep theirs for the window.
  limiter.finish(guesser, false, t0);
  EXPECT_FALSE(limiter.begin(guesser, t0));
  for (int i = 0; i < 3; ++i) limiter.finish(guesser, true, t0 + 1s);
  const auto again = limiter.begin(guesser, t0 + 30s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->first_in_window);
  EXPECT_EQ(again->retry_after, 31s);
  EXPECT_FALSE(limiter.begin(guesser, t0 + 40s)->first_in_window) << "one log line per window";
  EXPECT_FALSE(limiter.begin(other, t0 + 30s)) << "others are not held";

  // The window opened with the first failure and ends a minute later.
  EXPECT_FALSE(limiter.begin(guesser, t0 + 61s));
}

}  // namespace
}  // namespace mossling
