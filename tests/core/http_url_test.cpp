/*
 * Checks, through two tables of URLs, how plain http addresses are split into host, port and
 * target, and which texts yield no result at all.
 */
#include "core/http_url.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

TEST(HttpUrl, SplitsHostPortAndTarget) {
  struct Case {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:18789/health", "127.0.0.1", 18789, "/health"},
      {"http://127.0.0.1:18789", "127.0.0.1", 18789, "/"},
      {"http://localhost/v1/responses?x=1", "localhost", 80, "/v1/responses?x=1"},
      {"http://127.0.0.1:0/", "127.0.0.1", 0, "/"},
      {"http://127.0.0.1:65535/a:b", "127.0.0.1", 65535, "/a:b"},  // a colon in the path is no port
  };
  for (const auto& c : cases) {
    std::optional<HttpUrl> url = parse_http_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

// The port must be digits only and fit 16 bits: 65535 passes in the test above, while 65536, -1,
// 80x and a leading blank fail. A colon with no digits fails too, although leaving out the colon
// gives port 80.
TEST(HttpUrl, RejectsWhatIsNotPlainHttpWithAHost) {
  for (const char* url : {"https://127.0.0.1:443/", "ws://127.0.0.1:1/", "127.0.0.1:80/",
                          "http://", "http://:80/", "http:///path",
                          "http://127.0.0.1:/", "http://127.0.0.1:65536/", "http://127.0.0.1:-1/",
                          "http://127.0.0.1:80x/", "http://127.0.0.1: 80/"})
    EXPECT_FALSE(parse_http_url(url)) << url;
}

}  // namespace
}  // namespace mossling
