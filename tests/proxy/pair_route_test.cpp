// Pairing as a device meets it: the body reader's answers, the session check
// against the stand-in account service, and the binding to the account
// signed in on this desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "core/timing.hpp"
#include "proxy/pairing_owner.hpp"
#include "proxy/proxy_test_support.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

class ProxyPairing : public ProxyServerTest {
 protected:
  void SetUp() override {
    ProxyServerTest::SetUp();
    account_.emplace(sandbox().tmp());
    ASSERT_TRUE(call("set_pairing_owner", {{"token", "owner-token"}}).ok);
  }
  void TearDown() override {
    // The owner is set through a free function and so belongs to the process, not to this fixture.
    // Clearing it keeps one test's owner from reaching the next.
    set_pairing_owner_token(std::nullopt);
    account_.reset();
    ProxyServerTest::TearDown();
  }
  // A content type of nullopt leaves the header out altogether instead of sending an empty one. No
  // client address is forwarded either, so failures from here count together under the limiter's
  // nameless tunnel client, which is allowed 30 and not 10.
  ProxyHttpReply pair(const std::string& body, const std::optional<std::string>& content_type =
                                                   "application/json") {
    std::string head = "POST /api/pair HTTP/1.1\r\nHost: x\r\n";
    if (content_type) head += fmt::format("Content-Type: {}\r\n", *content_type);
    return proxy_exchange(port(), head, body);
  }
  // A pairing through the tunnel, for the client address it forwarded.
  ProxyHttpReply pair_from(const std::string& client, const std::string& auth_token) {
    return proxy_exchange(port(),
                          fmt::format("POST /api/pair HTTP/1.1\r\nHost: x\r\nCf-Connecting-Ip: {}\r\n"
                                      "Content-Type: application/json\r\n",
                                      client),
                          json{{"auth_token", auth_token}, {"device_name", "phone"}}.dump());
  }
  // Counts messages equal to the whole text; log_messages_starting is the one that matches by
  // prefix.
  std::size_t log_count(const std::string& message) {
    const std::vector<std::string> log = log_messages();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), message));
  }
  // Asks a guarded route as a paired device would, so it tests what the token opens and not merely
  // whether it is stored. A status other than 200 counts as not accepted.
  bool accepted(const std::string& token) {
    return proxy_get(port(), "/api/agents", fmt::format("Authorization: Bearer {}\r\n", token)).status ==
           200;
  }

  // Optional so that it can be built once the sandbox exists and ended before the base fixture is
  // torn down.
  std::optional<AccountStandin> account_;
};

TEST_F(ProxyPairing, TheOwnersSessionGetsAWorkingToken) {
  ProxyHttpReply reply = pair(R"({"auth_token":"owner-token","device_name":"Phone"})");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  const json answer = json::parse(reply.body);
  // The token differs on each run, so it is taken from the answer and put into the expected text.
  // Comparing the whole text then pins the order of the keys, the spacing and the absence of
  // further fields. Doubled braces are fmt's way of writing one.
  ASSERT_EQ(reply.body, fmt::format(R"({{"token":"{}","expiresIn":300}})", answer["token"].get<std::string>()));
  const std::string token = answer["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(accepted(token));
  EXPECT_EQ(log_messages().back(), "pair_handler: generated new pairing token (auth verified)");

  // Neither the account token nor the issued token reaches the log or a file.
  for (const std::string& line : read_log_text_lines()) {
    EXPECT_EQ(line.find("owner-token"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox().home())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = read_file(entry.path());
    EXPECT_EQ(text.find("owner-token"), std::string::npos) << entry.path();
  }
}

TEST_F(ProxyPairing, TheBodyReaderRefusesWhatIsNoPairRequest) {
  // The statuses tell the stages apart: 415 for a content type that is not JSON, 400 for text that
  // does not parse, 422 for JSON of the wrong shape, 401 for a readable request without a token. A
  // missing content type means the body is not read, hence 401 despite the token in it. In the
  // nested row 128 brackets are within the limit and the 129th, at column 129, is refused.
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    unsigned status;
    std::string body_prefix;
  } cases[] = {
      {"no content type: no body", std::nullopt, R"({"auth_token":"owner-token"})", 401, ""},
      {"plain text", "text/plain", R"({"auth_token":"owner-token"})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"json suffix with charset", "application/vnd.x+json; charset=utf-8", R"({"auth_token":"owner-token"})",
       200, "{\"token\""},
      {"empty body", "application/json", "", 400, "Failed to parse the request body as JSON: "},
      {"trailing text", "application/json", R"({} x)", 400, "Failed to parse the request body as JSON: "},
      // Refused by its nesting before any of it is built.
      {"nested a million deep", "application/json", std::string(1'000'000, '[') + std::string(1'000'000, ']'),
       400, "Failed to parse the request body as JSON: nesting deeper than 128 levels at line 1 column 129"},
      {"null", "application/json", "null", 422, "Failed to deserialize the JSON body into the target type: "},
      {"string", "application/json", R"("x")", 422, "Failed to deserialize the JSON body into the target type: "},
      {"number as device name", "application/json", R"({"auth_token":"owner-token","device_name":5})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"auth token twice", "application/json", R"({"auth_token":"a","auth_token":"owner-token"})", 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"no auth token", "application/json", R"({"device_name":"x","other":1})", 401, ""},
      {"null auth token", "application/json", R"({"auth_token":null})", 401, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyHttpReply reply = pair(c.body, c.content_type);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.body_prefix)) << reply.body;
    // Only the reader's own refusals carry a text; the 401 rows leave the prefix empty, which
    // matches any body, and are not held to a content type.
    if (c.status != 200 && !c.body_prefix.empty()) {
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Reads the message of the last row, where a null token is treated like an absent one. A row
  // added after it must end the same way.
  EXPECT_EQ(log_messages().back(), "pair_handler: rejected — no auth_token provided");
}

TEST_F(ProxyPairing, OnlyASessionOfTheOwnersAccountPairs) {
  // Whatever the cause, the device gets the same bare 401 and the log the same line. An empty
  // token counts as given but invalid, unlike the null or absent one of the test before. The last
  // row's line break reaches the proxy as part of the token, where it could start a header of its
  // own if copied into one. Eight failures stay below the nameless client's 30, so no row meets a
  // 429.
  struct Case {
    const char* name;
    json knobs;
    std::string auth_token;
  } cases[] = {
      {"another account", json::object(), "guest-token"},
      {"unknown token", json::object(), "nobody"},
      {"empty token", json::object(), ""},
      {"service error", {{"ACCOUNT_FAKE_SESSION_MODE", "500"}}, "owner-token"},
      {"null session", {{"ACCOUNT_FAKE_SESSION_MODE", "null"}}, "owner-token"},
      {"session and user null", {{"ACCOUNT_FAKE_SESSION_MODE", "nulls"}}, "owner-token"},
      {"not json", {{"ACCOUNT_FAKE_SESSION_MODE", "not-json"}}, "owner-token"},
      {"control character", json::object(), "owner-token\r\nX: y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_pairing_owner_token("owner-token");  // a fresh owner: nothing cached from before
    account_->set_knobs(c.knobs);
    ProxyHttpReply reply = pair(json{{"auth_token", c.auth_token}}.dump());
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(log_messages().back(), "pair_handler: rejected — invalid auth_token");
  }
}

TEST_F(ProxyPairing, NoOwnerNoPairing) {
  ASSERT_TRUE(call("set_pairing_owner", {{"token", nullptr}}).ok);
  EXPECT_EQ(pair(R"({"auth_token":"owner-token"})").status, 401u);
  // The owner decides, not the validity of the session: owner-token is still known to the service
  // but no longer pairs.
  ASSERT_TRUE(call("set_pairing_owner", {{"token", "guest-token"}}).ok);
  EXPECT_EQ(pair(R"({"auth_token":"owner-token"})").status, 401u);
  EXPECT_EQ(pair(R"({"auth_token":"guest-token"})").status, 200u);
  // Leaving the token out signs out just as null does.
  ASSERT_TRUE(call("set_pairing_owner", json::object()).ok);
  EXPECT_EQ(pair(R"({"auth_token":"guest-token"})").status, 401u);
  EXPECT_EQ(log_messages().back(), "pair_handler: rejected — invalid auth_token");
}

// The service would confirm the owner after six seconds: a refusal shows the
// check gave up before, and the time taken that it waited the five seconds.
TEST_F(ProxyPairing, ASlowServiceIsGivenUpAfterFiveSeconds) {
  account_->set_knobs({{"ACCOUNT_FAKE_SESSION_MODE", "delay"}, {"ACCOUNT_FAKE_SESSION_DELAY_MS", 6000}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pair(R"({"auth_token":"owner-token"})").status, 401u);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(ProxyPairing, AGuesserIsHeldToTenFailuresAMinuteWithoutLockingOutOthers) {
  // Every attempt below falls within one window, however slow the machine.
  timing().pairing_failure_window = std::chrono::hours(1);
  // This address and the 198.51.100 one below come from ranges reserved for documentation.
  const std::string guesser = "203.0.113.7";
  ASSERT_EQ(pair_from(guesser, "guess-0").status, 401u);
  // The window opened with that failure, so no later than now.
  const auto window_opened_by = std::chrono::steady_clock::now();
  // With guess-0 this makes ten failures, the full allowance. ASSERT stops here because every
  // later count depends on exactly ten.
  for (int i = 1; i < 10; ++i) ASSERT_EQ(pair_from(guesser, fmt::format("guess-{}", i)).status, 401u) << i;
  ProxyHttpReply refused = pair_from(guesser, "guess-10");
  EXPECT_EQ(refused.status, 429u);
  EXPECT_FALSE(refused.header("retry-after").empty());
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
  // Refused before the account service is asked: even the right token.
  EXPECT_EQ(pair_from(guesser, "owner-token").status, 429u);
  // Two more attempts were refused with 429, yet the count stays at ten: they never got as far as
  // the token check. Both together leave a single line about the limit.
  EXPECT_EQ(log_count("pair_handler: rejected — invalid auth_token"), 10u);
  ASSERT_EQ(log_messages_starting("pair_handler: too many failed pairings").size(), 1u);
  EXPECT_EQ(log_messages_starting("pair_handler: too many failed pairings")[0],
            "pair_handler: too many failed pairings from 203.0.113.7 (through the tunnel), refusing until the "
            "minute is over");

  // Another client of the tunnel, and a request that names none, still pair.
  EXPECT_EQ(pair_from("198.51.100.20", "guess").status, 401u);
  EXPECT_EQ(pair_from("198.51.100.20", "owner-token").status, 200u);
  EXPECT_EQ(pair(R"({"auth_token":"owner-token"})").status, 200u);

  // The window over, the guesser may try again: one as long as the time
  // since it opened has ended by now.
  timing().pairing_failure_window =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - window_opened_by);
  // The cast rounds down, so the window cannot come out too long. If the first failure fell at 0
  // ms, window_opened_by at 3 ms and the subtraction at 50.7 ms, the window becomes 47 ms and was
  // over before this request is sent. The change works on the running server, with no restart.
  EXPECT_EQ(pair_from(guesser, "guess-11").status, 401u);
}

TEST_F(ProxyPairing, AnotherOwnerOrASignOutRevokesEveryTokenIssuedBefore) {
  const std::string first = json::parse(pair(R"({"auth_token":"owner-token","device_name":"p"})").body)["token"];
  ASSERT_TRUE(accepted(first));
  ASSERT_TRUE(call("set_pairing_owner", {{"token", "owner-token"}}).ok);
  EXPECT_TRUE(accepted(first)) << "the same owner again changes nothing";

  ASSERT_TRUE(call("set_pairing_owner", {{"token", "guest-token"}}).ok);
  // No sleep is needed after the change of owner: a guarded request waits for a check under way,
  // so the answer already reflects the new account.
  EXPECT_FALSE(accepted(first));
  const std::string second = json::parse(pair(R"({"auth_token":"guest-token","device_name":"p"})").body)["token"];
  EXPECT_TRUE(accepted(second));

  ASSERT_TRUE(call("set_pairing_owner", {{"token", nullptr}}).ok);
  EXPECT_FALSE(accepted(second));
  // Asked again after two changes of owner, since a revoked token must not come back with a later
  // one.
  EXPECT_FALSE(accepted(first));
}

}  // namespace
}  // namespace mossling::test
