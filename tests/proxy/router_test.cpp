// The route table as a device meets it: preflights, unknown paths, the token
// check before the method check, cross-origin headers on every answer, and
// tokens over HTTP with their lifetimes and instances.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_test_support.hpp"
#include "support/eventually.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

class ProxyRouter : public ProxyServerTest {
 protected:
  // A token issued at the current (fake) time.
  std::string add_token(std::optional<std::string> device_name) {
    std::string token = random_uuid_hex();
    // The running server uses the same table, so it is changed only under the lock. No epoch is
    // given, so that field keeps its default; the issue time comes from now(), which a fake clock
    // moves.
    std::unique_lock guard(router().tokens_lock);
    router().tokens.push_back({token, std::move(device_name), unix_seconds(now())});
    return token;
  }
  ProxyHttpReply get_with(const std::string& token, const std::string& target = "/api/agents") {
    return proxy_get(port(), target, fmt::format("Authorization: Bearer {}\r\n", token));
  }
};

// header() gives an empty text for an absent header, so the last two lines check that neither is
// sent. Under the cross-origin rules of browsers, the origin * does not go together with
// credentials.
void expect_cross_origin(const ProxyHttpReply& reply) {
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("access-control-expose-headers"), "*");
  EXPECT_EQ(reply.header("vary"), "origin, access-control-request-method, access-control-request-headers");
  EXPECT_EQ(reply.header("access-control-allow-credentials"), "");
  EXPECT_EQ(reply.header("access-control-max-age"), "");
}

// The rows fix the order of the checks. OPTIONS gets 200 even on /nowhere, whatever the path;
// /api/nothing without a token is 404 and not 401, so the path comes before the token; the two
// POSTs differ only in the token and give 401 and 405.
TEST_F(ProxyRouter, AnswersByPathMethodAndTokenWithCrossOriginHeadersEverywhere) {
  const std::string token = add_token(std::nullopt);
  struct Case {
    const char* name;
    std::string head;
    unsigned status;
    bool empty_body;
  } cases[] = {
      {"preflight without token", "OPTIONS /api/agents HTTP/1.1\r\nHost: x\r\nOrigin: https://a.example\r\n"
                                  "Access-Control-Request-Method: GET\r\n", 200, true},
      {"preflight on an unknown path", "OPTIONS /nowhere HTTP/1.1\r\nHost: x\r\n", 200, true},
      {"unknown path without token", "GET /api/nothing HTTP/1.1\r\nHost: x\r\n", 404, true},
      {"root", "GET / HTTP/1.1\r\nHost: x\r\n", 404, true},
      {"guarded without token", "GET /api/config HTTP/1.1\r\nHost: x\r\n", 401, true},
      {"wrong method without token", "POST /api/agents HTTP/1.1\r\nHost: x\r\n", 401, true},
      {"wrong method with token",
       fmt::format("POST /api/agents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n", token), 405, true},
      {"unknown token", "GET /api/agents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\n", 401, true},
      {"guarded with token",
       fmt::format("GET /api/agents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n", token), 200, false},
      {"token in the query", fmt::format("GET /api/agents?token={} HTTP/1.1\r\nHost: x\r\n", token), 200, false},
      {"agent route with an extra segment",
       fmt::format("GET /api/agents/main/sessions/x HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n", token),
       404, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyHttpReply reply = proxy_exchange(port(), c.head);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.empty(), c.empty_body) << reply.body;
    expect_cross_origin(reply);
  }
  ProxyHttpReply preflight = proxy_exchange(port(), "OPTIONS /api/agents HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "*");
}

// The scheme, in capitals or not, and the host are set aside and the rest is routed as usual; the
// host is not held against the proxy's own, as elsewhere.example is served too. Without a path the
// target acts as the root and gives 404. Other schemes get 400 even where the path, such as
// /api/health, exists.
TEST_F(ProxyRouter, AnAbsoluteFormTargetIsServedAsItsPath) {
  const std::string token = add_token("phone");
  struct Case {
    const char* name;
    std::string head;
    unsigned status;
    std::string body_prefix;
  } cases[] = {
      {"health", "GET http://127.0.0.1:18800/api/health HTTP/1.1\r\nHost: x\r\n", 200, R"({"gateway":)"},
      {"another host, the scheme in capitals",
       fmt::format("GET HTTPS://elsewhere.example/api/agents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n",
                   token),
       200, "["},
      {"the token in its query", fmt::format("GET http://x/api/agents?token={} HTTP/1.1\r\nHost: x\r\n", token), 200,
       "["},
      {"no path", "GET http://127.0.0.1:18800 HTTP/1.1\r\nHost: x\r\n", 404, ""},
      {"guarded, without a token", "GET http://x/api/config HTTP/1.1\r\nHost: x\r\n", 401, ""},
      {"a preflight", "OPTIONS http://x/api/config HTTP/1.1\r\nHost: x\r\n", 200, ""},
      {"another scheme", "GET ftp://x/api/health HTTP/1.1\r\nHost: x\r\n", 400, "Bad request: "},
      {"a WebSocket scheme", "GET ws://x/ws HTTP/1.1\r\nHost: x\r\n", 400, "Bad request: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyHttpReply reply = proxy_exchange(port(), c.head);
    EXPECT_EQ(reply.status, c.status);
    // Any text starts with an empty prefix, so the rows with one check only the status and the
    // headers.
    EXPECT_TRUE(reply.body.starts_with(c.body_prefix)) << reply.body;
    expect_cross_origin(reply);
  }
}

TEST_F(ProxyRouter, TokensExpireWithTheirLifetime) {
  // Set before the tokens are added, since their issue time is read from this clock.
  ScopedFakeClock clock(SystemTime{} + std::chrono::seconds(1'700'000'000));
  const std::string short_lived = add_token(std::nullopt);
  const std::string named = add_token("");  // an empty name still counts as a name
  clock.advance(300s);
  EXPECT_EQ(get_with(short_lived).status, 200u);
  clock.advance(1s);
  EXPECT_EQ(get_with(short_lived).status, 401u);
  // 301 seconds have passed, so this brings the age to exactly 2'592'000, the last second a named
  // token holds.
  clock.advance(std::chrono::seconds(2'592'000 - 301));
  EXPECT_EQ(get_with(named).status, 200u);
  clock.advance(1s);
  EXPECT_EQ(get_with(named).status, 401u);
}

TEST_F(ProxyRouter, ATokenOfAnotherInstanceIsRefused) {
  const std::string token = add_token("phone");
  // Shows that the token was good, so the 401 below comes from the change of server.
  ASSERT_EQ(get_with(token).status, 200u);
  // The old server has to be aborted before server_ is replaced, as the fixture no longer refers
  // to it afterwards; TearDown then ends the new one.
  server_->abort();
  const std::uint16_t old_port = port_;
  port_ = free_loopback_port();
  server_ = start_proxy(gateway_port_, port_, nullptr);
  // /nothing needs no token and gives 404 once the new server serves; status 0 would mean no
  // answer yet.
  ASSERT_TRUE(eventually([this] { return proxy_get(port_, "/nothing").status == 404; }));
  EXPECT_EQ(get_with(token).status, 401u);
  EXPECT_EQ(proxy_get(old_port, "/nothing").status, 0u) << "the stopped server still accepts";
}

TEST_F(ProxyRouter, ABodyOverTheLimitIsRefusedWithoutReadingOn) {
  // 2 * 1024 * 1024 + 1, one byte over 2 MiB.
  const std::string body(2'097'153, 'x');
  // The server may close before the body is all sent; send_all then stops without an error and the
  // reply is read all the same.
  ProxyHttpReply reply = proxy_exchange(
      port(), "POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n", body);
  EXPECT_EQ(reply.status, 413u);
  EXPECT_TRUE(reply.body.starts_with("Failed to buffer the request body: ")) << reply.body;
  expect_cross_origin(reply);
}

}  // namespace
}  // namespace mossling::test
