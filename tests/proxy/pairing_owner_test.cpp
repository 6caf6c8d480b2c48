// The paired devices belong to the account signed in on this desktop, not
// to its token: a new sign-in of the same account keeps them and their
// relays; another account, a failed or slow check and a sign-out revoke
// them and end their relays. Guarded requests wait for the check rather
// than being refused, and the command never waits for the service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "core/timing.hpp"
#include "proxy/pairing_owner.hpp"
#include "proxy/proxy_test_support.hpp"
#include "support/gateway_config.hpp"
#include "support/sandbox.hpp"
#include "support/scripted_http.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

class PairingOwner : public ProxyServerTest {
 protected:
  void SetUp() override {
    ProxyServerTest::SetUp();
    // A second sign-in token of the owner's account (u-1).
    account_.emplace(sandbox().tmp(), json{{"ACCOUNT_FAKE_TOKENS", "owner-token-2=u-1"}});
    write_gateway_config(sandbox().home(), gateway_port_);
    gateway_ = std::make_unique<StandinGateway>(gateway_port_,
                                                std::map<std::string, std::string>{{"TIDEWELL_FAKE_WS_RAW", "1"}});
    sign_in("owner-token");
  }
  void TearDown() override {
    for (int fd : relays_) ::close(fd);
    set_pairing_owner_token(std::nullopt);
    account_.reset();
    gateway_.reset();
    ProxyServerTest::TearDown();
  }
  // A fresh start: the owner's sign-in, a device paired with it and a relay
  // the device opened.
  void sign_in(const std::string& token) {
    set_pairing_owner_token(std::nullopt);
    account_->set_knobs(json::object());
    ASSERT_TRUE(call("set_pairing_owner", {{"token", token}}).ok);
    device_ = pair(token);
    ASSERT_FALSE(device_.empty());
    RawRelay relay = open_relay(port(), device_);
    ASSERT_EQ(relay.reply.status, 101u);
    relay_ = relay.fd;
    relays_.push_back(relay_);
    ASSERT_TRUE(relay_answers());
  }
  std::string pair(const std::string& auth_token) {
    ProxyHttpReply reply =
        proxy_exchange(port(), "POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n",
                       json{{"auth_token", auth_token}, {"device_name", "phone"}}.dump());
    return reply.status == 200 ? json::parse(reply.body)["token"].get<std::string>() : "";
  }
  bool accepted(const std::string& token) {
    return proxy_get(port(), "/api/agents", fmt::format("Authorization: Bearer {}\r\n", token)).status == 200;
  }
  bool relay_answers() {
    send_all(relay_, client_text_frame("are you there"));
    std::string pending;
    return read_text_message(relay_, pending) == "are you there";
  }

  std::optional<AccountStandin> account_;
  std::unique_ptr<StandinGateway> gateway_;
  std::string device_;
  int relay_ = -1;
  std::vector<int> relays_;
};

TEST_F(PairingOwner, ANewSignInOfTheSameAccountKeepsItsDevicesAndTheirRelays) {
  ASSERT_TRUE(call("set_pairing_owner", {{"token", "owner-token-2"}}).ok);
  EXPECT_TRUE(accepted(device_));
  EXPECT_TRUE(relay_answers());
  EXPECT_EQ(log_messages_starting("set_pairing_owner: "),
            std::vector<std::string>{"set_pairing_owner: the same account signed in again, paired devices kept"});
  // Either sign-in of the account pairs.
  EXPECT_FALSE(pair("owner-token-2").empty());
  EXPECT_FALSE(pair("owner-token").empty());
  EXPECT_TRUE(pair("guest-token").empty());
}

TEST_F(PairingOwner, AnotherAccountAFailedOrSlowCheckOrASignOutRevokesAndEndsRelays) {
  timing().pairing_owner_check_limit = 500ms;
  const std::string unconfirmed = "the account service did not confirm the new sign-in";
  struct Case {
    const char* name;
    json knobs;
    std::optional<std::string> token;
    std::string why;
  } cases[] = {
      {"another account", json::object(), "guest-token", "another account signed in"},
      {"a token the service does not know", json::object(), "nobody", unconfirmed},
      {"the service fails", {{"ACCOUNT_FAKE_SESSION_MODE", "500"}}, "owner-token-2", unconfirmed},
      {"the service is slower than the check may take",
       {{"ACCOUNT_FAKE_SESSION_MODE", "delay"}, {"ACCOUNT_FAKE_SESSION_DELAY_MS", 3000}},
       "owner-token-2", unconfirmed + " in time"},
      {"a sign-out", json::object(), std::nullopt, "signed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in("owner-token");
    account_->set_knobs(c.knobs);
    ASSERT_TRUE(call("set_pairing_owner", {{"token", c.token ? json(*c.token) : json(nullptr)}}).ok);
    EXPECT_FALSE(accepted(device_));
    EXPECT_TRUE(ended_within(relay_, 5s)) << "the revoked device's relay goes on";
    const std::vector<std::string> said = log_messages_starting("set_pairing_owner: ");
    EXPECT_EQ(said.empty() ? "" : said.back(), fmt::format("set_pairing_owner: {}, paired devices revoked", c.why));
  }
}

// The service confirms the account after a second: a device's request
// meanwhile waits and is served, where a refusal would unpair it.
TEST_F(PairingOwner, GuardedRequestsWaitForTheCheckInsteadOfBeingRefused) {
  timing().pairing_owner_check_limit = 5s;
  account_->set_knobs({{"ACCOUNT_FAKE_SESSION_MODE", "delay"}, {"ACCOUNT_FAKE_SESSION_DELAY_MS", 1000}});
  ASSERT_TRUE(call("set_pairing_owner", {{"token", "owner-token-2"}}).ok);
  EXPECT_TRUE(accepted(device_));
  EXPECT_TRUE(relay_answers());
}

// A service that would answer only after twenty seconds: the command, which
// holds the window while it runs, has answered long before.
TEST_F(PairingOwner, TheCommandAnswersWithoutWaitingForTheService) {
  timing().pairing_owner_check_limit = 30s;
  account_->set_knobs({{"ACCOUNT_FAKE_SESSION_MODE", "delay"}, {"ACCOUNT_FAKE_SESSION_DELAY_MS", 20000}});
  auto done = std::async(std::launch::async, [] { set_pairing_owner_token("owner-token-2"); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

// The service's answer is a small record: an answer past 1 MiB is not read
// (an endless one would otherwise grow the program's memory for as long as
// the check may take), and the check fails.
TEST(PairingOwnerService, OnlyAnAnswerOfARecordsSizeIsRead) {
  const std::string record = R"({"session":{"id":"s-1"},"user":{"id":"u-1"})";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> user;
  } cases[] = {
      {"a record", record + "}", "u-1"},
      {"a record padded past 1 MiB", record + R"(,"pad":")" + std::string(1 << 21, 'x') + R"("})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer service(
        ScriptedResponse{.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", .pieces = {c.body}});
    EXPECT_EQ(account_session_user_id(fmt::format("http://127.0.0.1:{}", service.port()), "owner-token", 10s), c.user);
  }
}

}  // namespace
}  // namespace mossling::test
