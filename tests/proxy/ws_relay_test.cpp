// The relay on /ws as a device meets it, against the stand-in gateway in its
// raw mode (it records the handshake and the close it got, echoes messages
// and obeys "close:<code>:<reason>", "drop" and "bigparts:<n>").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "core/clock.hpp"
#include "core/timing.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_test_support.hpp"
#include "support/gateway_config.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A device's connection to /ws.
class Device {
 public:
  // Connects and finishes the handshake, so a test gets a connection that is already upgraded; a
  // failure of either throws.
  Device(std::uint16_t port, const std::string& target) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // Sends an Origin and a cookie as a browser would, so the tests can show that neither reaches
    // the gateway.
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(http::field::origin, "https://device.example");
      req.set(http::field::cookie, "session=device-cookie");
    }));
    // Set above the relay's 64 MiB, so that a message too large is stopped by the relay and not by
    // this client's own limit.
    ws_.read_message_max(128 * 1024 * 1024);
    // Beast calls this only from inside a read, so pongs fills up during receive() or
    // read_until_end() and stays empty if the test merely waits.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
    });
    ws_.handshake(upgrade_answer, "127.0.0.1", target);
  }

  void send(const std::string& data, bool text = true) {
    // Chooses text or binary for the message written next.
    ws_.text(text);
    ws_.write(asio::buffer(data));
  }
  // The next message and whether it was text; throws when the connection ends.
  std::pair<std::string, bool> receive() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return {beast::buffers_to_string(buffer.data()), ws_.got_text()};
  }
  // How the connection ended: the layer's error (closed = a close message came).
  beast::error_code read_until_end() {
    beast::error_code ec;
    // Messages that still arrive are dropped; only the error that ends the connection counts.
    while (!ec) {
      beast::flat_buffer buffer;
      ws_.read(buffer, ec);
    }
    return ec;
  }
  // Gives tests the stream itself, for pings, closes and raw bytes on the TCP socket beneath it.
  websocket::stream<tcp::socket>& ws() { return ws_; }

  websocket::response_type upgrade_answer;
  std::vector<std::string> pongs;

 private:
  // Declared before the stream, which is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

// A gateway that takes the WebSocket handshake and then never answers
// anything, a close included; it notes when its connection ends.
class SilentGateway {
 public:
  // The acceptor listens before the thread starts, so a connection made right after construction
  // is not refused.
  explicit SilentGateway(std::uint16_t port)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), port)),
        thread_([this] { serve(); }) {}
  ~SilentGateway() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // The join waits for serve(), which, once it has taken a connection, returns only when the
    // other side ends it.
    thread_.join();
  }
  bool ended() const { return ended_; }

 private:
  void serve() {
    websocket::stream<tcp::socket> ws(io_);
    boost::system::error_code ec;
    acceptor_.accept(ws.next_layer(), ec);
    if (ec) return;
    ws.accept(ec);
    // From here on it reads the TCP socket beneath the WebSocket layer. A read through that layer
    // would answer a close by itself, which this gateway must not do.
    char scratch[4096];
    while (!ec) ws.next_layer().read_some(asio::buffer(scratch), ec);
    ended_ = true;
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  // Written by the serving thread and polled by the test, hence atomic.
  std::atomic<bool> ended_{false};
  // Declared last, because serve() starts at once and uses the members above.
  std::thread thread_;
};

// A gateway that sends its first message in the same write as its answer
// to the handshake.
class EagerGateway {
 public:
  explicit EagerGateway(std::uint16_t port)
      : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), port)), thread_([this] { serve(); }) {}
  ~EagerGateway() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

 private:
  void serve() {
    tcp::socket socket(io_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    // The handshake is done by hand, since Beast's own accept would write the answer alone and
    // leave no way to add a frame to it.
    http::request<http::empty_body> request;
    http::read(socket, buffer, request, ec);
    websocket::detail::sec_ws_accept_type accept;
    // The client checks this value against the key it sent, so it has to be computed from the
    // request.
    websocket::detail::make_sec_ws_accept(accept, request[http::field::sec_websocket_key]);
    // After the blank line comes a whole frame: 0x81 for final text, 0x05 for five unmasked bytes.
    // The hex escape ends there only because h is no hex digit; a text starting with a to f would
    // be drawn into it.
    const std::string answer = fmt::format(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {}\r\n\r\n\x81\x05hello",
        std::string_view(accept.data(), accept.size()));
    asio::write(socket, asio::buffer(answer), ec);
    // Keeps the connection open until the other side ends it, so the message is not followed at
    // once by an end of stream.
    char scratch[4096];
    while (!ec) socket.read_some(asio::buffer(scratch), ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

class WsRelay : public ProxyServerTest {
 protected:
  void SetUp() override {
    ProxyServerTest::SetUp();
    record_ = sandbox().home() / "gateway-record.jsonl";
    // Names the gateway port in the config, where the relay finds the address it connects to.
    write_gateway_config(sandbox().home(), gateway_port_);
    // Pairing without a name gives a short-lived token, which the expiry test relies on; a named
    // device's token lives on.
    token_ = pair_device(std::nullopt);
  }
  void start_gateway() {
    gateway_ = std::make_unique<StandinGateway>(
        gateway_port_, std::map<std::string, std::string>{{"TIDEWELL_FAKE_WS_RAW", "1"},
                                                          {"TIDEWELL_FAKE_RECORD", record_.string()}});
  }
  std::string ws_target() const { return fmt::format("/ws?token={}&device=phone", token_); }
  std::unique_ptr<Device> device() { return std::make_unique<Device>(port(), ws_target()); }
  // What the stand-in recorded of its WebSocket side.
  std::vector<json> gateway_record(const std::string& kind) {
    // The record holds one JSON object to a line; only entries with the wanted kind under wsRaw
    // are kept. No file yet counts as nothing recorded, so the function can be polled.
    std::vector<json> out;
    if (!std::filesystem::exists(record_)) return out;
    std::istringstream lines(read_file(record_));
    for (std::string line; std::getline(lines, line);) {
      json entry = json::parse(line);
      if (entry.contains("wsRaw") && entry["wsRaw"].contains(kind)) out.push_back(entry["wsRaw"][kind]);
    }
    return out;
  }
  std::vector<std::string> relay_log() { return log_messages_starting("ws_proxy: "); }
  bool relay_log_ends_with(const std::string& message) {
    // An empty log is answered with false, as back() needs an entry.
    const std::vector<std::string> log = relay_log();
    return !log.empty() && log.back() == message;
  }
  std::string connecting_line() const {
    return fmt::format("ws_proxy: connecting to gateway at ws://127.0.0.1:{}", gateway_port_);
  }

  std::filesystem::path record_;
  std::string token_;
  std::unique_ptr<StandinGateway> gateway_;
};

TEST_F(WsRelay, PassesMessagesUnchangedAndShowsTheGatewayOnlyALocalClient) {
  start_gateway();
  auto phone = device();
  EXPECT_EQ(phone->upgrade_answer.result_int(), 101);
  // The upgrade's own headers and the cross-origin ones, nothing that names
  // the server.
  std::vector<std::string> names;
  for (const auto& field : phone->upgrade_answer) names.emplace_back(field.name_string());
  // Sorted, so the check does not depend on the order in which the headers are sent.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Access-Control-Allow-Origin", "Access-Control-Expose-Headers",
                                             "Connection", "Sec-WebSocket-Accept", "Upgrade", "Vary"}));
  EXPECT_EQ(phone->upgrade_answer[http::field::access_control_allow_origin], "*");

  const std::string credentials = R"({"type":"req","method":"connect","params":{"auth":{"token":"s3cret"}}})";
  // The length is given because the first byte is zero, where a plain C string would end.
  const std::string bytes("\x00\xff\x01 binary\n", 10);
  phone->send(credentials);
  EXPECT_EQ(phone->receive(), std::make_pair(credentials, true));
  phone->send(bytes, false);
  EXPECT_EQ(phone->receive(), std::make_pair(bytes, false));

  const std::vector<json> handshakes = gateway_record("handshake");
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0]["method"], "GET");
  // The device asked for /ws with its token in the query. The gateway sees only the root path, so
  // the token does not travel on.
  EXPECT_EQ(handshakes[0]["target"], "/");
  const json& headers = handshakes[0]["headers"];
  // Exactly these six, in this order: the device's cookie is not among them.
  ASSERT_EQ(headers.size(), 6u) << headers.dump();
  const std::string host = fmt::format("127.0.0.1:{}", gateway_port_);
  EXPECT_EQ(headers[0], json::array({"Host", host}));
  EXPECT_EQ(headers[1], json::array({"Connection", "Upgrade"}));
  EXPECT_EQ(headers[2], json::array({"Upgrade", "websocket"}));
  EXPECT_EQ(headers[3], json::array({"Sec-WebSocket-Version", "13"}));
  EXPECT_EQ(headers[4][0], "Sec-WebSocket-Key");
  // A key is 16 bytes, which base64 turns into 24 characters.
  EXPECT_EQ(headers[4][1].get<std::string>().size(), 24u);
  EXPECT_EQ(headers[5], json::array({"Origin", "http://" + host}));

  websocket::close_reason bye;
  bye.code = 4000;
  bye.reason = "bye";
  phone->ws().close(bye);
  EXPECT_TRUE(eventually([&] { return !gateway_record("close").empty(); }));
  EXPECT_EQ(gateway_record("close")[0], (json{{"code", 4000}, {"reason", "bye"}}));
  EXPECT_TRUE(eventually([&] { return relay_log_ends_with("ws_proxy: connection closed"); }));
  // A proper close leaves just these two lines, with none about a stream that ended.
  EXPECT_EQ(relay_log(), (std::vector<std::string>{connecting_line(), "ws_proxy: connection closed"}));

  // Every connection gets a key of its own.
  auto tablet = device();
  tablet->send("hi");
  EXPECT_EQ(tablet->receive().first, "hi");
  // The stand-in writes its record on its own time.
  ASSERT_TRUE(eventually([&] { return gateway_record("handshake").size() == 2; }));
  // Entry 4 is the key with its name. The name was pinned above, so a difference lies in the
  // value.
  EXPECT_NE(gateway_record("handshake")[1]["headers"][4], headers[4]);
}

TEST_F(WsRelay, PassesTheGatewaysCloseAndBothPongsOfAPing) {
  start_gateway();
  auto phone = device();
  phone->ws().ping("are you there");
  // The echo comes behind both pongs, so reading it makes sure that both have been taken in.
  phone->send("after the ping");
  EXPECT_EQ(phone->receive().first, "after the ping");
  // One from the relay's own connection, one from the gateway, relayed.
  EXPECT_EQ(phone->pongs, (std::vector<std::string>{"are you there", "are you there"}));

  phone->send("close:4001:later");
  EXPECT_EQ(phone->read_until_end(), websocket::error::closed);
  EXPECT_EQ(static_cast<int>(phone->ws().reason().code), 4001);
  EXPECT_EQ(std::string(phone->ws().reason().reason.data(), phone->ws().reason().reason.size()), "later");
  EXPECT_TRUE(eventually([&] { return relay_log_ends_with("ws_proxy: connection closed"); }));
  // Only the connecting and the closing line: a close from the gateway is not logged as a lost
  // stream.
  EXPECT_EQ(relay_log().size(), 2u);
}

TEST_F(WsRelay, AnEndWithoutCloseIsLoggedForTheSideThatEnded) {
  start_gateway();
  {
    auto phone = device();
    phone->send("drop");
    // The relay must not make up a close of its own: the device sees its connection break just as
    // the gateway's did.
    EXPECT_NE(phone->read_until_end(), websocket::error::closed) << "no close message reaches the device";
    EXPECT_TRUE(eventually([&] { return relay_log_ends_with("ws_proxy: connection closed"); }));
    EXPECT_EQ(relay_log(), (std::vector<std::string>{connecting_line(),
                                                     "ws_proxy: gateway->client stream ended: gateway connection lost",
                                                     "ws_proxy: connection closed"}));
  }
  {
    auto phone = device();
    // The echo shows that the relay runs in both directions before the device vanishes.
    phone->send("hello");
    phone->receive();
    boost::system::error_code ignored;
    // Closes the TCP socket beneath the WebSocket layer, so no close message is sent.
    phone->ws().next_layer().close(ignored);
    // The log runs on over the three connections, three lines each, so this one's are entries 3 to
    // 5.
    EXPECT_TRUE(eventually([&] { return relay_log().size() == 6; }));
    EXPECT_EQ(relay_log()[4],
              "ws_proxy: client->gateway stream ended: WebSocket protocol error: Connection reset without "
              "closing handshake");
    EXPECT_EQ(relay_log()[5], "ws_proxy: connection closed");
  }
  {
    // A message over 64 MiB is a read failure of the side that sent it.
    auto phone = device();
    // One byte past the limit: 67,108,865 bytes.
    phone->send(fmt::format("bigparts:{}", 64 * 1024 * 1024 + 1));
    EXPECT_NE(phone->read_until_end(), websocket::error::closed);
    EXPECT_TRUE(eventually([&] { return relay_log().size() == 9; }));
    // The middle line of the third connection, entries 6 to 8. The gateway's side is named, as the
    // message came from there.
    EXPECT_EQ(relay_log()[7], "ws_proxy: gateway->client stream ended: gateway connection lost");
  }
}

TEST_F(WsRelay, WhatTheGatewaySendsWithItsHandshakeAnswerIsRelayed) {
  // Built before the device connects, since the relay turns to the gateway as soon as the device
  // is upgraded.
  EagerGateway gateway(gateway_port_);
  auto phone = device();
  // The frame can arrive in the same read as the 101 answer, so bytes left over from the handshake
  // must be passed on before the socket is read again.
  EXPECT_EQ(phone->receive(), std::make_pair(std::string("hello"), true));
}

TEST_F(WsRelay, WhatTheDeviceSendsWithItsUpgradeRequestGoesFirstChecked) {
  start_gateway();
  {
    // Up to the bound of a read of the relay (32 KiB) comes with the request.
    const std::string large(30'000, 'x');
    RawRelay relay = open_relay(port(), token_,
                                client_text_frame("early") + client_text_frame(large) + client_text_frame("also early"));
    ASSERT_EQ(relay.reply.status, 101u);
    // Bytes that came in behind the reply head are already off the socket, so reading has to begin
    // with them; pending carries what is left from one message to the next.
    std::string pending = relay.after;
    EXPECT_EQ(read_text_message(relay.fd, pending), "early");
    // Compared inside EXPECT_TRUE, so a failure does not print 30,000 characters.
    EXPECT_TRUE(read_text_message(relay.fd, pending) == large) << "the large message came in other than it went";
    EXPECT_EQ(read_text_message(relay.fd, pending), "also early");
    // Sent after the early frames are through, to show that the relay went on from them to the
    // socket.
    send_all(relay.fd, client_text_frame("later"));
    EXPECT_EQ(read_text_message(relay.fd, pending), "later");
    ::close(relay.fd);
  }
  ASSERT_TRUE(eventually([&] { return relay_log_ends_with("ws_proxy: connection closed"); }));
  // An unmasked frame is refused as if it had come later.
  const std::size_t before = relay_log().size();
  // The second byte, 0x02, is the length without the mask bit.
  RawRelay relay = open_relay(port(), token_, std::string("\x81\x02hi", 4));
  ASSERT_EQ(relay.reply.status, 101u);
  EXPECT_TRUE(ended_within(relay.fd, 5s));
  ::close(relay.fd);
  // Connecting, the reason, closed: three lines for this relay, so the reason stands at before +
  // 1.
  EXPECT_TRUE(eventually([&] { return relay_log().size() == before + 3; }));
  EXPECT_EQ(relay_log()[before + 1],
            "ws_proxy: client->gateway stream ended: WebSocket protocol error: Connection reset without closing "
            "handshake");
}

TEST_F(WsRelay, ATokenHoldsAtMost32RelaysAtOnce) {
  start_gateway();
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    RawRelay relay = open_relay(port(), token_);
    ASSERT_EQ(relay.reply.status, 101u) << i;
    held.push_back(relay.fd);
  }
  // The 33rd is answered with a plain HTTP status instead of an upgrade, and with the cross-origin
  // header, so a web page can read the refusal.
  const RawRelay refused = open_relay(port(), token_);
  EXPECT_EQ(refused.reply.status, 429u);
  EXPECT_EQ(refused.reply.body, "Too many relays for this device (at most 32)");
  EXPECT_EQ(refused.reply.header("access-control-allow-origin"), "*");
  // Another device is not held up, nor this one once a relay of its ended.
  const RawRelay tablet = open_relay(port(), pair_device("tablet"));
  EXPECT_EQ(tablet.reply.status, 101u);
  held.push_back(tablet.fd);
  ::close(held.front());
  RawRelay again;
  // Tried again until it works, because the relay learns of the closed socket a little later and
  // gives the place back only then.
  EXPECT_TRUE(eventually([&] {
    again = open_relay(port(), token_);
    // Every descriptor that was opened is kept, those of failed tries too, so the loop at the end
    // closes them all.
    if (again.fd >= 0) held.push_back(again.fd);
    return again.reply.status == 101;
  }));
  // Starts at 1 because the first was closed above; closing its number again could hit a
  // descriptor opened since.
  for (std::size_t i = 1; i < held.size(); ++i) ::close(held[i]);
}

// A relay gives access for as long as the token that opened it: once a
// short-lived token expires, its open relay ends, as a new request with it is
// refused; a named device's token lives on, and so does its relay.
TEST_F(WsRelay, ARelayEndsWhenItsTokenExpires) {
  start_gateway();
  // Starts at the present time, so the token paired in SetUp is still valid when the relays open.
  ScopedFakeClock clock(now());
  const RawRelay short_lived = open_relay(port(), token_);
  const RawRelay named = open_relay(port(), pair_device("tablet"));
  ASSERT_EQ(short_lived.reply.status, 101u);
  ASSERT_EQ(named.reply.status, 101u);
  // Two seconds past the lifetime, clear of rounding at the edge.
  clock.advance(std::chrono::seconds(kShortTokenLifetimeSeconds + 2));
  // New requests and open relays must agree: the token is refused here, and the relay it opened
  // ends below.
  EXPECT_EQ(open_relay(port(), token_).reply.status, 401u);
  EXPECT_TRUE(ended_within(short_lived.fd, 5s));
  // The named device's relay has to stay open for the whole 500 ms, which shows that the clock
  // ended one relay and not all of them.
  EXPECT_FALSE(ended_within(named.fd, 500ms));
  ::close(short_lived.fd);
  ::close(named.fd);
}

TEST_F(WsRelay, ADeviceBreakingTheProtocolIsAReadFailureOfItsSide) {
  start_gateway();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"unmasked frame", std::string("\x81\x02hi", 4)},
      {"text that is not UTF-8", std::string("\x81\x82\x00\x00\x00\x00\xc3\x28", 8)},
      {"reserved opcode", std::string("\x83\x80\x00\x00\x00\x00", 6)},
  };
  // The log is never cleared, so the expected count grows by three with each case, and the last
  // two lines belong to the case at hand.
  std::size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = device();
    phone->send("before");
    EXPECT_EQ(phone->receive().first, "before");
    // Written to the TCP socket directly, since Beast would not send frames that break the
    // protocol.
    asio::write(phone->ws().next_layer(), asio::buffer(c.bytes));
    EXPECT_NE(phone->read_until_end(), websocket::error::closed) << "no close message reaches the device";
    lines += 3;
    EXPECT_TRUE(eventually([&] { return relay_log().size() == lines; }));
    EXPECT_EQ(relay_log()[lines - 2],
              "ws_proxy: client->gateway stream ended: WebSocket protocol error: Connection reset without "
              "closing handshake");
    EXPECT_EQ(relay_log()[lines - 1], "ws_proxy: connection closed");
  }
}

TEST_F(WsRelay, WithoutAGatewayTheDeviceIsUpgradedAndThenLetGo) {
  auto phone = device();
  // The device is upgraded before the gateway is known to be reachable, so the failure can only
  // show as an ended connection and in the log.
  EXPECT_EQ(phone->upgrade_answer.result_int(), 101);
  EXPECT_NE(phone->read_until_end(), websocket::error::closed);
  EXPECT_TRUE(eventually([&] { return relay_log().size() == 2; }));
  EXPECT_EQ(relay_log()[0], connecting_line());
  // Only the beginning is pinned; the reason behind it comes from the failed connection.
  EXPECT_TRUE(relay_log()[1].starts_with("ws_proxy: failed to connect to gateway: ")) << relay_log()[1];
  EXPECT_EQ(log_lines_containing("ws_proxy: failed to connect")[0]["l"], "ERROR");
}

TEST_F(WsRelay, AGatewayThatNeverAnswersTheHandshakeIsGivenUpInTime) {
  // Shortened so that the test sees the limit pass in a fraction of a second.
  timing().relay_handshake_limit = 300ms;
  timing().proxy_limit_check = 50ms;
  // Takes the connection (the kernel does) and never answers.
  PortHolder gateway(gateway_port_);
  auto phone = device();
  EXPECT_EQ(phone->upgrade_answer.result_int(), 101);
  ASSERT_TRUE(eventually([&] { return relay_log().size() == 2; }));
  EXPECT_EQ(relay_log()[0], connecting_line());
  // The TCP connection was made, yet an unanswered handshake is reported in the same words as a
  // connection that timed out.
  EXPECT_EQ(relay_log()[1], "ws_proxy: failed to connect to gateway: Connection timed out");
  EXPECT_NE(phone->read_until_end(), websocket::error::closed) << "no close message reaches the device";
}

TEST_F(WsRelay, StoppingTheServerEndsItsRelaysOneByOneEndsOnlyItself) {
  start_gateway();
  auto phone = device();
  auto tablet = device();
  // One device leaves first; the echo to the other shows that its relay was not touched.
  phone->ws().close(websocket::close_code::normal);
  tablet->send("still here");
  EXPECT_EQ(tablet->receive().first, "still here");

  // A program started meanwhile holds no copy of the relay's connections,
  // which would keep the device's open after the relay let it go.
  ChildProcess bystander = start_bystander();
  server_->abort();
  // Read on another thread, so a connection that stays open fails the check after 10 s and does
  // not hang the test.
  auto ended = std::async(std::launch::async, [&] { return tablet->read_until_end(); });
  const bool in_time = ended.wait_for(10s) == std::future_status::ready;
  (void)bystander.kill();
  EXPECT_TRUE(in_time) << "the device's connection outlived the relay";
  EXPECT_NE(ended.get(), websocket::error::closed);
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> log = relay_log();
    // One line from the phone's own close and one from the tablet's relay, ended by the server:
    // each relay logs its end once.
    return std::count(log.begin(), log.end(), "ws_proxy: connection closed") == 2;
  }));
}

TEST_F(WsRelay, AGatewayThatNeverAnswersACloseIsLetGoAfterTheWait) {
  // Bounds how long the relay waits for the gateway's answer to a close; without an end to that
  // wait this gateway would hold the relay open.
  timing().relay_close_wait = 300ms;
  SilentGateway gateway(gateway_port_);
  auto phone = device();
  websocket::close_reason bye;
  bye.code = 4000;
  phone->ws().close(bye);
  EXPECT_TRUE(eventually([&] { return relay_log_ends_with("ws_proxy: connection closed"); }, 5s));
  // The log line alone would not show that the socket towards the gateway was let go, so the
  // gateway's own end is checked too.
  EXPECT_TRUE(eventually([&] { return gateway.ended(); }, 5s)) << "the gateway's connection is still open";
  // Running out of the wait is not logged as a failure.
  EXPECT_EQ(relay_log(), (std::vector<std::string>{connecting_line(), "ws_proxy: connection closed"}));
}

TEST_F(WsRelay, RefusesUpgradesThatDoNotQualify) {
  const std::string auth = fmt::format("Authorization: Bearer {}\r\n", token_);
  // Written as a list and with a capital letter on purpose: the cases that use it are refused for
  // something else, so both spellings must pass.
  const std::string upgrade = "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n";
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string version = "Sec-WebSocket-Version: 13\r\n";
  // Each case spoils one thing in an otherwise complete request, so the status and body show which
  // check answered.
  struct Case {
    const char* name;
    std::string head;
    unsigned status;
    std::string body;
  } cases[] = {
      {"no token", "GET /ws HTTP/1.1\r\nHost: x\r\n" + upgrade + key + version, 401, ""},
      {"POST", "POST /ws HTTP/1.1\r\nHost: x\r\n" + auth + upgrade + key + version, 405, ""},
      // Answered as GET would be, without the body.
      {"HEAD", "HEAD /ws HTTP/1.1\r\nHost: x\r\n" + auth + upgrade + key + version, 405, ""},
      {"no Connection upgrade", "GET /ws HTTP/1.1\r\nHost: x\r\n" + auth + "Upgrade: websocket\r\n" + key + version,
       400, "Connection header did not include 'upgrade'"},
      {"other Upgrade", "GET /ws HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: upgrade\r\nUpgrade: h2c\r\n" + key +
       version, 400, "`Upgrade` header did not include 'websocket'"},
      {"no key", "GET /ws HTTP/1.1\r\nHost: x\r\n" + auth + upgrade + version, 400,
       "`Sec-WebSocket-Key` header missing"},
      {"version 8", "GET /ws HTTP/1.1\r\nHost: x\r\n" + auth + upgrade + key + "Sec-WebSocket-Version: 8\r\n", 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {"HTTP/1.0", "GET /ws HTTP/1.0\r\nHost: x\r\n" + auth + upgrade + key + version, 426,
       "WebSocket request couldn't be upgraded since no upgrade state was present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // proxy_exchange adds "Connection: close"; a second Connection header is
    // not read, so the first one decides.
    ProxyHttpReply reply = proxy_exchange(port(), c.head);
    // The token comes before the upgrade: the request without one gets 401 although its upgrade
    // headers are complete.
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (c.status == 405) {
      // A 405 has to name the method that would be taken.
      EXPECT_EQ(reply.header("allow"), "GET");
    }
  }
  // No request got as far as the connecting line, so none of them caused a connection to the
  // gateway.
  EXPECT_TRUE(relay_log().empty());
}

}  // namespace
}  // namespace mossling::test
