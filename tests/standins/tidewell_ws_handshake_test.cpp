// The WebSocket connect of the stand-in gateway: challenge, signed device,
// shared and device-token credentials, origins and connection faults.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "ws_device_auth.hpp"
#include "ws_gateway_test.hpp"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

// Opens WebSocket connections to the gateway and checks which connect requests it accepts, what it
// answers and what it puts in its frame log. The usual path is to open a socket, wait for the
// challenge, build parameters signed over its nonce, send them and compare the error text, where
// an empty text stands for acceptance. Delays, dropped answers and refusals are switched on by
// environment knobs at the start or by control() later. Options hold for the following steps of a
// test, so the order of those steps matters.
std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An answer without an "ok" field also gives an empty string, as does an error without a message,
// so tests that need proof of success check "ok" themselves.
std::string error_of(const json& res) { return res.value("ok", true) ? std::string() : res["error"].value("message", ""); }

class WsHandshake : public WsGatewayTest {};

TEST_F(WsHandshake, ConnectChecksTable) {
  start();
  Device other = random_device();
  struct Case {
    const char* name;
    // A function rather than ready-made parameters, because the nonce to sign is known only once
    // that connection's challenge has arrived.
    std::function<json(const std::string& nonce)> params;
    std::string error;  // empty: accepted
  } cases[] = {
      {"signed device + shared token", [&](auto& n) { return connect_params({&device_, "tok-1", "tok-1", n}); }, ""},
      {"password alone", [&](auto& n) { return connect_params({&device_, std::nullopt, "tok-1", n}); }, ""},
      {"no device", [&](auto&) { return connect_params({nullptr, "tok-1", std::nullopt}); }, ""},
      {"wrong nonce", [&](auto&) { return connect_params({&device_, "tok-1", "tok-1", "other-nonce"}); },
       "device nonce mismatch"},
      {"id is not the key's hash",
       [&](auto& n) { return connect_params({&device_, "tok-1", "tok-1", n, 0, std::string(64, 'a')}); },
       "device identity mismatch"},
      {"expired", [&](auto& n) { return connect_params({&device_, "tok-1", "tok-1", n, now_ms() - 700'000}); },
       "device signature expired"},
      {"signed by another key",
       [&](auto& n) {
         json p = connect_params({&device_, "tok-1", "tok-1", n});
         // Everything else is valid and the same nonce is signed, so only the key behind the
         // signature is wrong.
         p["device"]["signature"] = connect_params({&other, "tok-1", "tok-1", n})["device"]["signature"];
         return p;
       },
       "device signature invalid"},
      {"signature over other scopes",
       [&](auto& n) {
         json p = connect_params({&device_, "tok-1", "tok-1", n});
         // Changed after signing, so the scopes sent no longer match those the signature covers.
         p["scopes"] = {"operator.read"};
         return p;
       },
       "device signature invalid"},
      {"wrong shared token", [&](auto& n) { return connect_params({&device_, "nope", "nope", n}); },
       "unauthorized: token_mismatch"},
      {"no credential", [&](auto& n) { return connect_params({&device_, std::nullopt, std::nullopt, n}); },
       "unauthorized: token_mismatch"},
      {"protocol 4 only",
       [&](auto& n) {
         json p = connect_params({&device_, "tok-1", "tok-1", n});
         // Both ends of the range are moved to 4, which leaves out the 3 that the gateway speaks.
         p["minProtocol"] = 4;
         p["maxProtocol"] = 4;
         return p;
       },
       "protocol mismatch: gateway speaks protocol 3"},
      {"role", [&](auto& n) {
         json p = connect_params({&device_, "tok-1", "tok-1", n});
         p["role"] = "node";
         return p;
       }, "invalid connect params: role"},
      {"short key", [&](auto& n) {
         json p = connect_params({&device_, "tok-1", "tok-1", n});
         // Four base64 characters hold just three bytes. The new key no longer fits the device id
         // either, so the expected answer shows that its form is checked before the identity.
         p["device"]["publicKey"] = "AAEC";
         return p;
       }, "invalid connect params: device.publicKey"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh socket, so a refusal or a used nonce cannot affect the next one.
    WsClient client(port_);
    auto challenge = client.next_event("connect.challenge");
    ASSERT_TRUE(challenge) << c.name;
    // The challenge stands outside the event numbering, which is why chat events can start at 1.
    EXPECT_FALSE(challenge->contains("seq"));
    std::string nonce = (*challenge)["payload"]["nonce"];
    EXPECT_GE(nonce.size(), 22u);
    json res = client.request("connect", c.params(nonce));
    EXPECT_EQ(error_of(res), c.error) << c.name << ": " << res.dump();
    if (c.error.empty()) {
      EXPECT_EQ(res["payload"]["protocol"], 3) << c.name;
      // The parameters are built a second time only to see whether they name a device: a connect
      // without one is accepted but gets no auth block.
      EXPECT_EQ(res["payload"].contains("auth"), c.params(nonce).contains("device")) << c.name;
    }
  }
}

TEST_F(WsHandshake, RequestsBeforeConnectAndUnknownMethods) {
  start();
  WsClient client(port_);
  EXPECT_EQ(error_of(client.request("chat.history", {{"sessionKey", "main"}})), "not connected: send connect first");
  // Uses the socket that was just refused, so an early request costs only an error and not the
  // connection.
  json res = handshake(client, {&device_, "tok-1", "tok-1"});
  ASSERT_EQ(res["ok"], true);
  EXPECT_EQ(error_of(client.request("sessions.list")), "unknown method: sessions.list");
  // Frames that are not requests are ignored; the next request is still answered.
  client.send_text("not json");
  client.send({{"type", "req"}, {"id", 7}, {"method", "cron.status"}});
  client.send({{"type", 5}, {"id", "x"}});
  client.send({{"type", "req"}, {"id", "y"}, {"method", "cron.list"}, {"params", {{"includeDisabled", "yes"}}}});
  // The next frame has to be the error for the last request. Had any of the three frames before it
  // been answered, that answer would be read here instead.
  EXPECT_EQ((*client.next())["error"]["message"].get<std::string>().rfind("invalid cron.list params", 0), 0u);
  EXPECT_EQ(client.request("cron.status")["ok"], true);
  // A close code that is not a number is turned down with status 400.
  EXPECT_EQ(control("close-all", {{"code", "soon"}})["status"], 400);
}

TEST_F(WsHandshake, DeviceTokenIsIssuedPersistedAndOutlivesARestart) {
  start();
  json first;
  {
    WsClient client(port_);
    // The answer is kept outside the block, while the client is closed at its end, before the
    // gateway restarts.
    first = handshake(client, {&device_, "tok-1", "tok-1"});
  }
  ASSERT_EQ(first["ok"], true) << first.dump();
  const json& auth = first["payload"]["auth"];
  std::string token = auth["deviceToken"];
  EXPECT_EQ(auth["role"], "operator");
  EXPECT_EQ(auth["scopes"].size(), 5u);
  fs::path file = state() / "standin-device-tokens.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the nine permission bits are compared: the owner may read and write the token file, and
  // nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  restart();
  WsClient client(port_);
  json again = handshake(client, {&device_, token, std::nullopt});  // device token alone
  ASSERT_EQ(again["ok"], true) << again.dump();
  // The same token comes back instead of a new one, so a client's stored copy stays good across
  // restarts.
  EXPECT_EQ(again["payload"]["auth"]["deviceToken"], token);

  // Revoked: the shared password still wins unless the strict knob is on.
  EXPECT_EQ(control("revoke-device-tokens")["revoked"], 1);
  WsClient lenient(port_);
  EXPECT_EQ(handshake(lenient, {&device_, token, "tok-1"})["ok"], true);
  // Revoked again because the lenient connect came in between; the strict check then starts from a
  // known state.
  control("revoke-device-tokens");
  control("options", {{"deviceTokenStrict", true}});
  WsClient strict(port_);
  EXPECT_EQ(error_of(handshake(strict, {&device_, token, "tok-1"})), "unauthorized: device token revoked");
}

TEST_F(WsHandshake, AuthModeNoneIgnoresUnknownTokensAndCanRequireADevice) {
  start({}, std::nullopt);
  WsClient a(port_);
  // With no credential configured, a token the gateway does not know is no reason to refuse.
  EXPECT_EQ(handshake(a, {&device_, "bogus-token", std::nullopt})["ok"], true);
  WsClient b(port_);
  EXPECT_EQ(handshake(b, {nullptr})["ok"], true);
  // Affects the connects that follow. The comma-separated list replaces the usual five scopes and
  // comes back as an array of two.
  control("options", {{"requireDevice", true}, {"grantScopes", "operator.read,operator.write"}});
  WsClient c(port_);
  EXPECT_EQ(error_of(handshake(c, {nullptr})), "invalid connect params: device required");
  WsClient d(port_);
  json res = handshake(d, {&device_});
  EXPECT_EQ(res["payload"]["auth"]["scopes"], json({"operator.read", "operator.write"}));
  // With nothing configured, this device's own token still reads as the device-token path.
  WsClient e(port_);
  EXPECT_EQ(handshake(e, {&device_, res["payload"]["auth"]["deviceToken"].get<std::string>()})["ok"], true);
  std::vector<std::string> paths;
  for (const auto& entry : frame_log()) {
    // Only accepted connects are collected, so the refused one without a device is missing and
    // four paths remain, in the order of connecting.
    if (entry["kind"] == "connect" && entry["result"] == "ok") paths.push_back(entry["authPath"]);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"open", "open", "open", "device-token"}));
}

TEST_F(WsHandshake, ChallengeModes) {
  start({{"TIDEWELL_FAKE_WS_CHALLENGE", "none"}});
  {
    WsClient client(port_);
    EXPECT_FALSE(client.next(300ms));
    // With no challenge sent, a signature over an empty nonce is accepted.
    EXPECT_EQ(client.request("connect", connect_params({&device_, "tok-1", "tok-1", ""}))["ok"], true);
  }
  control("options", {{"challenge", "delayed:400"}});
  WsClient late(port_);
  // The client's own timer fires first: a connect without nonce before any challenge.
  EXPECT_EQ(late.request("connect", connect_params({&device_, "tok-1", "tok-1", ""}))["ok"], true);
  // A connect that has already succeeded does not cancel the pending challenge, so the client must
  // cope with one that arrives afterwards.
  EXPECT_TRUE(late.next_event("connect.challenge", 3s));
}

TEST_F(WsHandshake, ConnectResponseFaultsAndCloseAfterReject) {
  start({{"TIDEWELL_FAKE_WS_CONNECT_DELAY_MS", "400"}});
  {
    WsClient client(port_);
    // The clock starts once the socket is open, so the time covers the handshake alone.
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(handshake(client, {&device_, "tok-1", "tok-1"})["ok"], true);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms);
  }
  // The delay is set back to zero so that the silence below comes from the dropped answer and not
  // from a late one.
  control("options", {{"connectResponseDelayMs", 0}, {"dropConnectResponse", true}});
  {
    WsClient client(port_);
    // Takes the challenge off the queue first; otherwise next() below would return it and the
    // check for silence would fail.
    client.next_event("connect.challenge");
    client.send({{"type", "req"}, {"id", "c1"}, {"method", "connect"}, {"params", connect_params({&device_, "tok-1"})}});
    EXPECT_FALSE(client.next(500ms));
  }
  control("options", {{"dropConnectResponse", false}, {"closeAfterReject", 4008}});
  WsClient client(port_);
  // The refusal must arrive as a normal answer before the socket closes, so the client learns the
  // reason as well as the code.
  EXPECT_EQ(error_of(handshake(client, {&device_, "wrong", "wrong"})), "unauthorized: token_mismatch");
  EXPECT_EQ(client.wait_closed(), 4008);
}

TEST_F(WsHandshake, OriginsAndRefusalWindow) {
  start();
  for (const char* ok : {"http://127.0.0.1:5173", "http://localhost:3579", "app://localhost"}) {
    // The constructor throws when the connection is refused, so building a temporary client is the
    // whole check.
    EXPECT_NO_THROW(WsClient(port_, std::string(ok))) << ok;
  }
  EXPECT_NO_THROW(WsClient(port_, std::nullopt, "/any/path?x=1"));
  EXPECT_THROW(WsClient(port_, std::string("http://evil.example")), std::exception);
  // The same origin that was refused a moment ago is accepted once it is listed.
  control("options", {{"origins", "http://evil.example"}});
  EXPECT_NO_THROW(WsClient(port_, std::string("http://evil.example")));

  control("refuse-connections", {{"forMs", 60'000}});
  // Braces are needed: as a statement, the form with parentheses would declare a new variable
  // called port_ instead of building a client from it.
  EXPECT_THROW(WsClient{port_}, std::exception);
  // Zero ends the refusal at once, so the test need not wait out the 60 seconds.
  control("refuse-connections", {{"forMs", 0}});
  EXPECT_NO_THROW(WsClient{port_});
}

TEST_F(WsHandshake, FrameLogKeepsCloseCodesAndNoSecrets) {
  start();
  std::string device_token;
  {
    auto client = std::make_unique<WsClient>(port_);
    json res = handshake(*client, {&device_, "tok-1", "tok-1"});
    device_token = res["payload"]["auth"]["deviceToken"];
    client->close(4001, "connect rejected");
    EXPECT_GE(client->wait_closed(), 0);
  }
  {
    WsClient bare(port_);
    // A close frame without a code, which the protocol reports as 1005; a connection lost without
    // a close frame is reported as 1006.
    bare.close(std::nullopt);
    bare.wait_closed();
  }
  { WsClient dropped(port_); }  // TCP gone without a close frame
  std::vector<int> codes;
  json log;
  // The gateway may log a close slightly after the client is done, so the log is polled for about
  // two seconds. The codes are cleared on each turn, or entries from the last read would be
  // counted twice.
  for (int i = 0; i < 100 && codes.size() < 3; ++i) {
    codes.clear();
    log = frame_log();
    for (const auto& e : log) {
      if (e["kind"] == "close") codes.push_back(e["code"]);
    }
    std::this_thread::sleep_for(20ms);
  }
  // The bare close and the dropped connection end at about the same time on
  // the gateway's side: either may be logged first.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{1005, 1006, 4001}));
  std::string text = log.dump();
  // The search runs over the dump of the complete log, so neither the shared token nor the issued
  // one may appear in any field.
  EXPECT_EQ(text.find("tok-1"), std::string::npos);
  EXPECT_EQ(text.find(device_token), std::string::npos);
  EXPECT_NE(text.find("<redacted>"), std::string::npos);
  EXPECT_NE(text.find("\"grantedScopes\""), std::string::npos);
}

TEST_F(WsHandshake, FrameLogNamesTheCredentialPathAndDigestsWhatWasShown) {
  start();
  std::string device_token;
  {
    WsClient first(port_);
    // This connect also makes the first log entry, which is why the cases below are matched from
    // index 1.
    device_token = handshake(first, {&device_, "tok-1", "tok-1"})["payload"]["auth"]["deviceToken"];
  }
  // The cases show which credential is named: a valid device token goes before the password, and a
  // wrong token falls back to the password.
  struct Case {
    std::optional<std::string> token, password;
    std::string path;  // empty: refused
  } cases[] = {
      {"tok-1", std::nullopt, "shared-token"},
      {device_token, "tok-1", "device-token"},
      {"nope", "tok-1", "password"},
      {"nope", "nope", ""},
  };
  for (const auto& c : cases) {
    WsClient client(port_);
    handshake(client, {&device_, c.token, c.password});
  }
  // The first 12 hex digits of the hash are enough to tell which credential was shown without
  // logging the credential itself.
  auto digest = [](const std::string& s) { return tidewell_standin::sha256_hex(s).substr(0, 12); };
  std::vector<json> connects;
  for (const auto& e : frame_log()) {
    if (e["kind"] == "connect") connects.push_back(e);
  }
  // One connect for the device token plus the four cases. The refused one is logged too, just
  // without a path.
  ASSERT_EQ(connects.size(), 5u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const json& e = connects[i + 1];
    const Case& c = cases[i];
    EXPECT_EQ(e.value("authPath", ""), c.path) << i;
    // A credential that was not sent has no digest, while a wrong one still has, so a refused
    // attempt can be traced to what was shown.
    EXPECT_EQ(e["authDigest"].value("token", ""), c.token ? digest(*c.token) : "") << i;
    EXPECT_EQ(e["authDigest"].value("password", ""), c.password ? digest(*c.password) : "") << i;
  }
}

TEST_F(WsHandshake, ControlRoutesNeedTheirKnob) {
  port_ = free_loopback_port();
  write_file(home_.path() / ".tidewell" / "tidewell.json", json({{"gateway", {{"port", port_}}}}).dump());
  // Started by hand with just the base environment instead of through start(), so the control
  // routes stay off and answer 404.
  Child gateway({TIDEWELL_BIN, "gateway"}, base_env(home_.path()));
  ASSERT_TRUE(wait_for_port(port_, 5s));
  HttpReply r = parse_http(raw_http(port_, "GET /__standin/log HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").bytes);
  EXPECT_EQ(r.status, 404);
}

TEST_F(WsHandshake, SixteenConnectionsAtOnce) {
  start();
  // The list keeps all the clients alive, so each request in the second loop is answered while the
  // other 15 sockets are open.
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 16; ++i) clients.push_back(connected());
  for (auto& c : clients) EXPECT_EQ(c->request("chat.history", {{"sessionKey", "main"}, {"limit", 5}})["ok"], true);
}

}  // namespace
}  // namespace standin_test
