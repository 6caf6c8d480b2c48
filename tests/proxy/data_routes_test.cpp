// The data routes behind a valid token: health, agents, identity, sessions
// and the configuration, with their error answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_test_support.hpp"

namespace mossling::test {
namespace {

class ProxyDataRoutes : public ProxyServerTest {
 protected:
  void SetUp() override {
    ProxyServerTest::SetUp();
    token_ = pair_device("phone");
  }
  ProxyHttpReply get(const std::string& target) {
    return proxy_get(port(), target, fmt::format("Authorization: Bearer {}\r\n", token_));
  }
  std::filesystem::path tidewell() { return sandbox().home() / ".tidewell"; }

  std::string token_;
};

TEST_F(ProxyDataRoutes, HealthTellsWhetherTheGatewayAnswers2xx) {
  ProxyHttpReply down = proxy_get(port(), "/api/health");
  EXPECT_EQ(down.status, 200u);
  EXPECT_EQ(down.body, R"({"gateway":"disconnected","status":"ok"})");
  EXPECT_EQ(down.header("content-type"), "application/json");

  for (auto [head, state] : {std::pair{"HTTP/1.1 200 OK\r\n", "connected"},
                            std::pair{"HTTP/1.1 503 Service Unavailable\r\n", "disconnected"}}) {
    ScriptedResponse response;
    response.head = head;
    ScriptedHttpServer gateway(response);
    server_->abort();
    port_ = free_loopback_port();
    server_ = start_proxy(gateway.port(), port_, nullptr);
    ASSERT_TRUE(eventually([this] { return proxy_get(port_, "/x").status == 404; }));
    EXPECT_EQ(proxy_get(port(), "/api/health").body,
              fmt::format(R"({{"gateway":"{}","status":"ok"}})", state));
    ASSERT_FALSE(gateway.requests().empty());
    EXPECT_TRUE(gateway.requests().back().starts_with("GET /health HTTP/1.1\r\n"));
  }
}

TEST_F(ProxyDataRoutes, AgentsAndIdentityComeFromTheConfiguration) {
  ProxyHttpReply agents = get("/api/agents");
  ASSERT_EQ(agents.status, 200u) << agents.body;
  const std::string workspace = (tidewell() / "workspace").string();
  EXPECT_EQ(agents.body,
            fmt::format(R"([{{"emoji":null,"id":"main","name":null,"workspacePath":"{}"}}])", workspace));

  write_file(tidewell() / "workspace" / "SOUL.md", "calm");
  ProxyHttpReply identity = get("/api/agents/main/identity");
  ASSERT_EQ(identity.status, 200u) << identity.body;
  const json profile = json::parse(identity.body);
  EXPECT_EQ(profile["soul_md"], "calm");
  EXPECT_EQ(profile["workspace_path"], workspace);
  EXPECT_EQ(identity.body.find("\"agents_md\""), 1u) << "keys sorted";

  write_file(tidewell() / "tidewell.json", R"({"agents":{"list":[{"id":"work","workspace":"/tmp/w"}]}})");
  ProxyHttpReply unknown = get("/api/agents/nobody/identity");
  EXPECT_EQ(unknown.status, 500u);
  EXPECT_EQ(unknown.body, "Agent 'nobody' not found in agents.list");
  EXPECT_EQ(unknown.header("content-type"), "text/plain; charset=utf-8");

  write_file(tidewell() / "tidewell.json", "{ not json5");
  ProxyHttpReply broken = get("/api/agents");
  EXPECT_EQ(broken.status, 500u);
  EXPECT_TRUE(broken.body.starts_with("Invalid tidewell.json: ")) << broken.body;
}

TEST_F(ProxyDataRoutes, SessionsListPreviewsAndRefuseIdsThatAreNoPlainName) {
  ProxyHttpReply none = get("/api/agents/main/sessions");
  EXPECT_EQ(none.status, 500u);
  EXPECT_TRUE(none.body.starts_with("Could not read sessions.json: ")) << none.body;

  const auto sessions = tidewell() / "agents" / "main" / "sessions";
  write_file(sessions / "sessions.json", R"({"agent:main:mossling-a": {"sessionId": "a1", "updatedAt": 9}})");
  write_file(sessions / "a1.jsonl",
             json{{"type", "message"}, {"message", {{"role", "user"}, {"content", "hi"}}}}.dump() + "\n");
  ProxyHttpReply listed = get("/api/agents/main/sessions");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(listed.body,
            R"([{"firstUserMessage":"hi","label":"","sessionKey":"agent:main:mossling-a","updatedAt":9}])");

  struct Case {
    const char* id;
    unsigned status;
    const char* body;
  } cases[] = {
      {"..%2F..%2Fetc", 500, "Invalid agent id: ../../etc"},
      {"%2Fetc", 500, "Invalid agent id: /etc"},
      {"a.b", 500, "Invalid agent id: a.b"},
      {"%C3%A9", 500, "Invalid agent id: \xc3\xa9"},
      {"%FF", 400, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    for (const char* route : {"sessions", "identity"}) {
      ProxyHttpReply reply = get(fmt::format("/api/agents/{}/{}", c.id, route));
      EXPECT_EQ(reply.status, c.status);
      if (c.body) {
        EXPECT_EQ(reply.body, c.body);
      }
    }
  }
}

TEST_F(ProxyDataRoutes, ConfigIsSortedMaskedOrAnErrorObject) {
  ProxyHttpReply missing = get("/api/config");
  EXPECT_EQ(missing.status, 200u);
  const json error = json::parse(missing.body);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("Failed to read ")) << missing.body;

  write_file(tidewell() / "tidewell.json",
             R"({"models":{"providers":{"p":{"apiKey":"sk-secret"}}},)"
             R"("gateway":{"auth":{"token":"gw"},"port":1}})");
  ProxyHttpReply config = get("/api/config");
  EXPECT_EQ(config.status, 200u);
  EXPECT_EQ(config.body,
            R"({"gateway":{"auth":{"token":"gw"},"port":1},"models":{"providers":{"p":{"apiKey":"***"}}}})");
}

}  // namespace
}  // namespace mossling::test
