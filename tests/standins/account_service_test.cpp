// The stand-in account service as its callers meet it: session checks over
// the token table and their failure modes, the skill snapshot archive, and
// the cross-origin answers the page needs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "test_support.hpp"

namespace standin_test {
namespace {

using nlohmann::json;

// Each test gets its own service process on its own loopback port, steered through a knobs file
// that can be rewritten while the process runs. The requests go over plain sockets, so a test sees
// the exact status, headers and body.
class AccountService : public ::testing::Test {
 protected:
  // The knobs file has to exist before the process starts, since its path goes in through the
  // environment. Of the three token entries only extra-token=u-9 has both a token and a user; the
  // other two lack the equals sign or the token, and the service has to start and answer in spite
  // of them.
  void SetUp() override {
    port_ = free_loopback_port();
    knobs_ = dir_.path() / "knobs.json";
    write_file(knobs_, "{}");
    Env env = base_env(dir_.path(), {{"ACCOUNT_FAKE_KNOBS_FILE", knobs_.string()},
                                     {"ACCOUNT_FAKE_TOKENS", "extra-token=u-9,malformed,=u-0"}});
    service_ = std::make_unique<Child>(
        std::vector<std::string>{ACCOUNT_STANDIN_BIN, "--port", std::to_string(port_)}, env);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a port
    // that nobody serves. The child's output is added to the message to show why it did not come
    // up.
    ASSERT_TRUE(wait_for_port(port_, std::chrono::seconds(10))) << service_->output();
  }

  // Replaces the whole file, so a knob set earlier in a test is gone unless it is given again. The
  // tests count on the next request seeing the new values without a restart.
  void set_knobs(const json& knobs) { write_file(knobs_, knobs.dump()); }

  // An absent authorization leaves the header out altogether, which is a different case from a
  // header with an empty token. An empty content type is likewise left out, while Content-Length
  // is sent even for an empty body, as 0. "Connection: close" matters because raw_http reads until
  // the server closes; on a connection kept open it would wait out its limit.
  HttpReply send(const std::string& method, const std::string& path, const std::optional<std::string>& authorization,
                 const std::string& content_type, const std::string& body) {
    std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", method, path);
    if (authorization) req += fmt::format("Authorization: {}\r\n", *authorization);
    if (!content_type.empty()) req += fmt::format("Content-Type: {}\r\n", content_type);
    req += fmt::format("Content-Length: {}\r\n\r\n", body.size());
    return parse_http(raw_http(port_, req + body).bytes);
  }

  // Sends no Content-Length and no body. Each header line brings its own line end, so the one
  // added at the end is the blank line that closes the head.
  HttpReply get(const std::string& path, const std::optional<std::string>& authorization) {
    std::string req = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n", path);
    if (authorization) req += fmt::format("Authorization: {}\r\n", *authorization);
    return parse_http(raw_http(port_, req + "\r\n").bytes);
  }

  // Members are destroyed in reverse order, so service_ kills its process before dir_ deletes the
  // folder that process uses as its home. Keep dir_ declared ahead of service_.
  TempDir dir_;
  std::uint16_t port_ = 0;
  fs::path knobs_;
  std::unique_ptr<Child> service_;
};

TEST_F(AccountService, SessionAnswersTheUserOfEachTokenOfTheTable) {
  // The "Bearer " row is the counterpart of the "=u-0" entry in SetUp: had that entry been taken
  // into the table, an empty token would answer as u-0 instead of 401. The "Basic" row holds a
  // known token under the wrong scheme.
  struct Case {
    std::optional<std::string> authorization;
    int status;
    std::string user_id;
  } cases[] = {
      {"Bearer owner-token", 200, "u-1"},
      {"Bearer guest-token", 200, "u-2"},
      {"Bearer extra-token", 200, "u-9"},
      {"Bearer nobody", 401, ""},
      {"Bearer ", 401, ""},
      {"Basic owner-token", 401, ""},
      {std::nullopt, 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization.value_or("(none)"));
    HttpReply reply = get("/api/auth/get-session", c.authorization);
    EXPECT_EQ(reply.status, c.status);
    // The refusals are checked by status alone; their bodies are not parsed, so this test sets no
    // rule for them.
    if (c.status != 200) continue;
    json body = json::parse(reply.body);
    EXPECT_EQ(body["user"]["id"], c.user_id);
    EXPECT_EQ(body["session"]["userId"], c.user_id);
  }
}

TEST_F(AccountService, SessionModesGiveTheAnswersARealServiceMayGive) {
  // Three of the four modes answer 200 with a body that names no user, so a caller that goes by
  // the status alone would take them for a session. The bodies are compared as exact text, not as
  // parsed JSON.
  struct Case {
    const char* mode;
    int status;
    std::string body;
  } cases[] = {
      {"500", 500, R"({"error":"Internal Server Error"})"},
      {"null", 200, "null"},
      {"nulls", 200, R"({"session":null,"user":null})"},
      {"not-json", 200, "<html><body>Sign in</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set_knobs({{"ACCOUNT_FAKE_SESSION_MODE", c.mode}});
    HttpReply reply = get("/api/auth/get-session", "Bearer owner-token");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  // The delay is given as a string of milliseconds. Only the status is checked, so the test shows
  // that a delayed answer is still a normal one, not how long it took.
  set_knobs({{"ACCOUNT_FAKE_SESSION_MODE", "delay"}, {"ACCOUNT_FAKE_SESSION_DELAY_MS", "50"}});
  EXPECT_EQ(get("/api/auth/get-session", "Bearer owner-token").status, 200);
}

TEST_F(AccountService, SnapshotIsAGzippedTarWithOneTopFolderForKnownTokensOnly) {
  EXPECT_EQ(get("/api/skills/snapshot", "Bearer nobody").status, 401);

  HttpReply reply = get("/api/skills/snapshot", "Bearer guest-token");
  ASSERT_EQ(reply.status, 200);
  // parse_http stores header names in lower case, so the lookup has to use lower case whatever the
  // service sent.
  EXPECT_EQ(reply.headers["content-type"], "application/gzip");
  write_file(dir_.path() / "snapshot.tgz", reply.body);
  fs::create_directories(dir_.path() / "hub");
  // Dropping the first path component is what tests the single top folder, whatever its name:
  // top/weather/SKILL.md lands at hub/weather/SKILL.md. Members packed without that folder would
  // lose their skill name and the checks below would not find them.
  RunResult untar = run({"tar", "xzf", (dir_.path() / "snapshot.tgz").string(), "--strip-components=1",
                         "-C", (dir_.path() / "hub").string()},
                        base_env(dir_.path()));
  ASSERT_EQ(untar.exit_code, 0) << untar.err;
  json master = json::parse(read_file(dir_.path() / "hub" / "master-metadata.json"));
  EXPECT_EQ(master["weather"]["version"], "1.2.0");
  EXPECT_TRUE(master["dev-tools"]["dev_only"].get<bool>());
  for (const char* skill : {"weather", "checkpoint", "reminders", "memory", "with-deps"})
    EXPECT_TRUE(fs::exists(dir_.path() / "hub" / skill / "SKILL.md")) << skill;
  EXPECT_TRUE(fs::exists(dir_.path() / "hub" / "with-deps" / "scripts" / "package.json"));

  // A known token is used here, so the 500 comes from the mode and not from the token check.
  set_knobs({{"ACCOUNT_FAKE_SNAPSHOT_MODE", "500"}});
  EXPECT_EQ(get("/api/skills/snapshot", "Bearer owner-token").status, 500);
}

TEST_F(AccountService, EveryAnswerCarriesTheCrossOriginHeadersAndPreflightsSucceed) {
  std::string preflight =
      "OPTIONS /api/auth/get-session HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: app://localhost\r\n"
      "Access-Control-Request-Method: GET\r\nConnection: close\r\n\r\n";
  // The three replies are a preflight, a refused session and an unknown path, so the headers are
  // required on error answers too. The replies are const, hence at(), which throws and fails the
  // test when a header is absent.
  for (const HttpReply& reply : {parse_http(raw_http(port_, preflight).bytes),
                                 get("/api/auth/get-session", "Bearer nobody"), get("/nowhere", {})}) {
    EXPECT_EQ(reply.headers.at("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.headers.at("access-control-allow-headers"), "Authorization, Content-Type");
    EXPECT_EQ(reply.headers.at("access-control-allow-methods"), "GET, POST, DELETE");
  }
  EXPECT_EQ(parse_http(raw_http(port_, preflight).bytes).status, 204);
}

TEST_F(AccountService, TokensNeverReachItsOutput) {
  get("/api/auth/get-session", "Bearer owner-token");
  // The log line reaches the test through a pipe, some time after the reply does. Waiting for it,
  // for at most five seconds, makes sure the request has been logged before the output is searched
  // for the token.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (service_->output().find("GET /api/auth/get-session 200") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Without this check the next one would also pass on empty output.
  EXPECT_NE(service_->output().find("GET /api/auth/get-session 200"), std::string::npos);
  EXPECT_EQ(service_->output().find("owner-token"), std::string::npos);
}

TEST_F(AccountService, BrowserSignInIssuesATokenForTheDeepLinkAndThePollOnce) {
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(get("/api/auth/poll/" + nonce, {}).body, R"({"token":null})");
  // The three requests have no nonce, a nonce that decodes to a"b, and the scheme https. The quote
  // matters because the page puts the nonce into a quoted HTML attribute, as the check on the page
  // below shows.
  for (const char* bad : {"/api/auth/signin/google", "/api/auth/signin/google?nonce=a%22b",
                          "/api/auth/signin/google?nonce=abc&scheme=https"})
    EXPECT_EQ(get(bad, {}).status, 400) << bad;

  HttpReply page = get("/api/auth/signin/google?nonce=" + nonce + "&scheme=mossling-dev", {});
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"nonce\" value=\"" + nonce + "\""), std::string::npos);

  HttpReply done = send("POST", "/api/auth/signin/complete", {}, "application/x-www-form-urlencoded",
                        "nonce=" + nonce + "&scheme=mossling-dev");
  ASSERT_EQ(done.status, 200);
  auto start = done.body.find("mossling-dev://auth/callback?token=");
  ASSERT_NE(start, std::string::npos) << done.body;
  std::string link = done.body.substr(start, done.body.find('"', start) - start);
  EXPECT_TRUE(link.ends_with("&nonce=" + nonce)) << link;
  std::string token = link.substr(link.find("token=") + 6, link.find('&') - link.find("token=") - 6);

  // The first poll hands the token out and the second gets null again, but the token itself stays
  // valid, as the session and credit requests after it show.
  EXPECT_EQ(json::parse(get("/api/auth/poll/" + nonce, {}).body)["token"], token);
  EXPECT_EQ(get("/api/auth/poll/" + nonce, {}).body, R"({"token":null})");
  json session = json::parse(get("/api/auth/get-session", "Bearer " + token).body);
  EXPECT_EQ(session["user"]["id"], "u-local");
  EXPECT_EQ(json::parse(get("/api/llm/credit", "Bearer " + token).body)["remaining_usd"], 20.0);

  // This time no scheme is sent, and the link falls back to mossling. With the nonce left out of
  // the link, the text "nonce=" must not occur anywhere in the page.
  set_knobs({{"ACCOUNT_FAKE_CALLBACK_NONCE", "omit"}});
  done = send("POST", "/api/auth/signin/complete", {}, "application/x-www-form-urlencoded", "nonce=" + nonce);
  EXPECT_NE(done.body.find("mossling://auth/callback?token=local-"), std::string::npos);
  EXPECT_EQ(done.body.find("nonce="), std::string::npos);
}

TEST_F(AccountService, InstanceRegistrationsAreRecordedForKnownTokens) {
  const std::string body = R"({"tunnelUrl":"https://calm-river-42.example","deviceName":"Mac","proxyPort":18800})";
  // The unknown token and the empty body are refused first, so that the record read at the end can
  // show that neither left a trace.
  EXPECT_EQ(send("POST", "/api/instances/register", "Bearer nobody", "application/json", body).status, 401);
  EXPECT_EQ(send("POST", "/api/instances/register", "Bearer owner-token", "application/json", "{}").status, 400);
  EXPECT_EQ(send("POST", "/api/instances/register", "Bearer owner-token", "application/json", body).status, 200);
  EXPECT_EQ(send("DELETE", "/api/instances/register", "Bearer owner-token", "", "").status, 200);
  set_knobs({{"ACCOUNT_FAKE_REGISTER_STATUS", "503"}});
  HttpReply refused = send("POST", "/api/instances/register", "Bearer owner-token", "application/json", body);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, "registration refused");

  json calls = json::parse(get("/standin/instances", {}).body);
  // Five requests were sent, but the 401, the 400 and the 503 are not recorded, which leaves the
  // accepted POST and the DELETE in that order. The check is fatal because the lines below index
  // into the list.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["method"], "POST");
  EXPECT_EQ(calls[0]["userId"], "u-1");
  EXPECT_EQ(calls[0]["body"], json::parse(body));
  EXPECT_EQ(calls[1]["method"], "DELETE");
}

TEST_F(AccountService, BugReportsAreRecordedAndItsModesFailAsARealServiceMay) {
  // The raw string needs its own delimiter x, because the text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::string body = R"x({"title":"[Prod] Crash","description":"(No description provided)"})x";
  HttpReply first = send("POST", "/api/bug-report", "Bearer owner-token", "application/json", body);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(json::parse(first.body), json({{"identifier", "BUG-1001"}}));
  // A report without an authorization header is accepted and takes the next number, whereas the
  // unknown token in the next request is refused.
  EXPECT_EQ(json::parse(send("POST", "/api/bug-report", {}, "application/json", body).body)["identifier"], "BUG-1002");
  EXPECT_EQ(send("POST", "/api/bug-report", "Bearer nobody", "application/json", body).status, 401);
  EXPECT_EQ(send("POST", "/api/bug-report", {}, "application/json", "{}").status, 400);

  struct Case {
    const char* mode;
    int status;
    std::string body;
  } cases[] = {
      {"500", 500, R"({"error":"Ticket tracker unavailable"})"},
      {"500-bare", 500, "{}"},
      {"not-json", 200, "<html><body>Thanks</body></html>"},
      {"no-id", 200, R"({"ok":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set_knobs({{"ACCOUNT_FAKE_BUG_REPORT_MODE", c.mode}});
    HttpReply reply = send("POST", "/api/bug-report", {}, "application/json", body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }

  // Eight reports were sent. The 401, the 400, both 500 modes and the not-json mode leave no
  // record, although not-json answers 200.
  json reports = json::parse(get("/standin/bug-reports", {}).body);
  ASSERT_EQ(reports.size(), 3u) << "the two accepted reports and the one answered without identifier";
  EXPECT_EQ(reports[0]["userId"], "u-1");
  EXPECT_EQ(reports[0]["contentType"], "application/json");
  EXPECT_EQ(reports[0]["body"], json::parse(body));
  // The second report came without a token, so its user is recorded as null.
  EXPECT_TRUE(reports[1]["userId"].is_null());
}

}  // namespace
}  // namespace standin_test
