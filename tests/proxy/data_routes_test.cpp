// The data routes behind a valid token: health, agents, identity, sessions
// and the configuration, with their error answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_test_support.hpp"

namespace mossling::test {
namespace {

// Pairs a device before each test and sends its token with every get(). No tidewell.json exists at
// that point, so a test that needs one writes it under tidewell(), and the requests that follow
// see the new content without a restart of the server.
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
  // Asked without a token. The route answers 200 even with no gateway running; only the gateway
  // field tells the difference.
  ProxyHttpReply down = proxy_get(port(), "/api/health");
  EXPECT_EQ(down.status, 200u);
  EXPECT_EQ(down.body, R"({"gateway":"disconnected","status":"ok"})");
  EXPECT_EQ(down.header("content-type"), "application/json");

  for (auto [head, state] : {std::pair{"HTTP/1.1 200 OK\r\n", "connected"},
                            std::pair{"HTTP/1.1 503 Service Unavailable\r\n", "disconnected"}}) {
    ScriptedResponse response;
    response.head = head;
    ScriptedHttpServer gateway(response);
    // The gateway's port is handed over when the proxy starts, so each round replaces the server
    // with one that points at its own scripted gateway.
    server_->abort();
    port_ = free_loopback_port();
    server_ = start_proxy(gateway.port(), port_, nullptr);
    // A 404 for a path without a route shows that the new server is up, without calling on the
    // health route under test.
    ASSERT_TRUE(eventually([this] { return proxy_get(port_, "/x").status == 404; }));
    EXPECT_EQ(proxy_get(port(), "/api/health").body,
              fmt::format(R"({{"gateway":"{}","status":"ok"}})", state));
    // Stops the test here when the gateway was never asked, since back() on an empty list is
    // undefined.
    ASSERT_FALSE(gateway.requests().empty());
    EXPECT_TRUE(gateway.requests().back().starts_with("GET /health HTTP/1.1\r\n"));
  }
}

TEST_F(ProxyDataRoutes, AgentsAndIdentityComeFromTheConfiguration) {
  // Without a configuration file the list still holds one agent, main, with the default workspace
  // folder.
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
  // Looked up in the raw text, because parsing sorts the keys and would hide the order sent. Index
  // 1 is right after the opening brace, so agents_md is the first key.
  EXPECT_EQ(identity.body.find("\"agents_md\""), 1u) << "keys sorted";

  // The list now names only "work". An unknown agent is answered with 500 and a plain text
  // message, not with 404.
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

// A paired device reads an agent as the desktop does: any id the
// configuration lists, dots and letters outside ASCII included; the readers
// themselves refuse an id that would leave the agents' folder.
TEST_F(ProxyDataRoutes, SessionsListPreviewsAndIdsAreReadAsTheDesktopReadsThem) {
  // A missing sessions.json is an error, not an empty list.
  ProxyHttpReply none = get("/api/agents/main/sessions");
  EXPECT_EQ(none.status, 500u);
  EXPECT_TRUE(none.body.starts_with("Could not read sessions.json: ")) << none.body;

  const auto sessions = tidewell() / "agents" / "main" / "sessions";
  // The sessionId names the transcript: a1 leads to a1.jsonl, whose first user message, "hi",
  // becomes the preview. The updatedAt of 9 is passed through.
  write_file(sessions / "sessions.json", R"({"agent:main:mossling-a": {"sessionId": "a1", "updatedAt": 9}})");
  write_file(sessions / "a1.jsonl",
             json{{"type", "message"}, {"message", {{"role", "user"}, {"content", "hi"}}}}.dump() + "\n");
  ProxyHttpReply listed = get("/api/agents/main/sessions");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_EQ(listed.body,
            R"([{"firstUserMessage":"hi","label":"","sessionKey":"agent:main:mossling-a","updatedAt":9}])");

  const auto workspace = sandbox().root() / "ws-research";
  write_file(workspace / "IDENTITY.md", "- **Name:** Researcher\n");
  // The extra pair of braces makes "list" an array holding one object; without it, "list" would
  // itself be the object with id and workspace.
  write_file(tidewell() / "tidewell.json",
             json{{"agents", {{"list", {{{"id", "research.bot"}, {"workspace", workspace.string()}}}}}}}.dump());
  write_file(tidewell() / "agents" / "research.bot" / "sessions" / "sessions.json",
             R"({"agent:research.bot:mossling-x": {"sessionId": "x1", "updatedAt": 3}})");
  write_file(tidewell() / "agents" / "research.bot" / "sessions" / "x1.jsonl",
             json{{"type", "message"}, {"message", {{"role", "user"}, {"content", "yo"}}}}.dump() + "\n");

  // The ids are percent-encoded as they stand in the URL. An encoded slash keeps "..%2F..%2Fetc"
  // within one path segment, so the route still matches and the reader gets "../../etc" to refuse.
  // %C3%A9 decodes to a well-formed id that merely has no sessions and is not listed, while %FF is
  // not valid UTF-8 and gets 400 before either reader's message; its null bodies mean that only
  // the status is checked.
  struct Case {
    const char* id;
    unsigned status;
    const char* sessions;  // the body, or its start
    const char* identity;
  } cases[] = {
      {"research.bot", 200, R"([{"firstUserMessage":"yo","label":"","sessionKey":"agent:research.bot:mossling-x","updatedAt":3}])",
       R"("identity_md":"- **Name:** Researcher\n")"},
      {"%C3%A9", 500, "Could not read sessions.json: ", "Agent '\xc3\xa9' not found in agents.list"},
      {"..%2F..%2Fetc", 500, "Invalid agent id: ../../etc", "Agent '../../etc' not found in agents.list"},
      {"%2Fetc", 500, "Invalid agent id: /etc", "Agent '/etc' not found in agents.list"},
      {"%FF", 400, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    for (const auto& [route, body] : {std::pair{"sessions", c.sessions}, std::pair{"identity", c.identity}}) {
      SCOPED_TRACE(route);
      ProxyHttpReply reply = get(fmt::format("/api/agents/{}/{}", c.id, route));
      EXPECT_EQ(reply.status, c.status);
      if (body) {
        // A search anywhere in the body, since identity_md sits among the other keys of the
        // profile.
        EXPECT_NE(reply.body.find(body), std::string::npos) << reply.body;
      }
    }
  }
}

TEST_F(ProxyDataRoutes, ConfigIsSortedMaskedOrAnErrorObject) {
  // Unlike the agents route with a broken file, this one reports a failed read with status 200, so
  // a caller has to look for the "error" key, which is then the only one.
  ProxyHttpReply missing = get("/api/config");
  EXPECT_EQ(missing.status, 200u);
  const json error = json::parse(missing.body);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("Failed to read ")) << missing.body;

  // Written with models ahead of gateway and expected back the other way round, which shows the
  // sorting; the provider's apiKey comes back as "***". The two raw strings join into one
  // document.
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
