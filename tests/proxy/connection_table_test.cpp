// The server under more connections than it has descriptors for: it keeps
// within its cap, makes room by ending the connection stalled the longest
// (waiting for a head, a body or a reader), holds each client without a
// token and each paired device to its share, tells a new client it is busy
// when every connection is, and goes on answering while the flood lasts and
// after it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "core/child_process.hpp"
#include "proxy/connection_table.hpp"
#include "proxy/pollers.hpp"
#include "proxy/proxy_test_support.hpp"
#include "support/gateway_config.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionCap, IsAThirdOfTheDescriptorsLeftAfterAReserve) {
  EXPECT_EQ(connection_cap_for(256), 64u);
  EXPECT_EQ(connection_cap_for(1024), 320u);
  EXPECT_EQ(connection_cap_for(100), 16u);
  EXPECT_EQ(connection_cap_for(10), 16u);
  EXPECT_EQ(connection_cap_for(1'048'576), 10'000u);
}

struct FakeConnection : TrackedConnection {
  void evict() override { ++evictions; }
  int evictions = 0;
};

// Connections of a table with room for `count`, each tracked by it.
struct TableFixture {
  explicit TableFixture(int count) : table(std::make_shared<ConnectionTable>(static_cast<std::size_t>(count))) {
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(table->make_room());
      slots.push_back(table->admit());
      connections.push_back(std::make_shared<FakeConnection>());
      slots.back()->track(connections.back());
    }
  }
  std::vector<int> evictions() const {
    std::vector<int> out;
    for (const auto& connection : connections) out.push_back(connection->evictions);
    return out;
  }
  std::shared_ptr<ConnectionTable> table;
  std::vector<std::shared_ptr<FakeConnection>> connections;
  std::vector<std::shared_ptr<ConnectionTable::Slot>> slots;
};

TEST(ConnectionTable, MakesRoomByEndingTheLongestStalledNeverABusyOne) {
  TableFixture f(5);
  auto& c = f.connections;
  c[0]->set_busy();  // working on a request
  c[1]->wait_for_head();
  std::this_thread::sleep_for(2ms);
  c[2]->wait_for_reader();  // its peer does not take its answer
  std::this_thread::sleep_for(2ms);
  c[3]->wait_for_head();
  std::this_thread::sleep_for(2ms);
  c[4]->wait_for_head();
  // The head came, the body does not: still stalled since its head was awaited.
  c[1]->wait_for_body();
  c[4]->wait_for_body();
  // Room is made in the order they began to stall, whatever they wait for.
  const std::vector<std::vector<int>> expected = {
      {0, 1, 0, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 1}};
  for (const auto& after : expected) {
    EXPECT_TRUE(f.table->make_room());
    EXPECT_EQ(f.evictions(), after);
    // One chosen and then waiting again is not chosen a second time.
    c[1]->wait_for_head();
  }
  EXPECT_FALSE(f.table->make_room()) << "only a busy connection is left";
  EXPECT_EQ(c[0]->evictions, 0);
  f.slots.pop_back();
  EXPECT_EQ(f.table->live(), 4u);
  EXPECT_TRUE(f.table->make_room());
}

TEST(ConnectionTable, AStopEndsOnlyTheConnectionsWaitingForAHead) {
  TableFixture f(4);
  f.connections[0]->wait_for_head();
  f.connections[1]->wait_for_head();
  f.connections[1]->wait_for_body();
  f.connections[2]->wait_for_reader();
  f.connections[3]->set_busy();
  f.table->stop();
  // The others end once they have answered.
  EXPECT_EQ(f.evictions(), (std::vector<int>{1, 0, 0, 0}));
}

TEST(ConnectionTable, HoldsEachClientWithoutATokenToItsShare) {
  // A cap of 32: four connections a client, eight for the tunnel's shared bucket.
  TableFixture f(32);
  auto& c = f.connections;
  for (auto& connection : c) connection->set_busy();
  struct Step {
    const char* name;
    std::size_t connection;
    std::string client;
    bool shared;
    bool joins;
  } steps[] = {
      {"first", 0, "a", false, true},
      {"second", 1, "a", false, true},
      {"third", 2, "a", false, true},
      {"fourth", 3, "a", false, true},
      {"fifth, every one of the client's busy", 4, "a", false, false},
      {"another client is not held up", 5, "b", false, true},
      {"the same connection again", 0, "a", false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(f.slots[step.connection]->join_client(step.client, step.shared), step.joins);
  }
  // One of the client's connections waits for its next request: it makes
  // room for the client's next, and only the client's.
  c[5]->wait_for_head();  // client b's
  c[2]->wait_for_head();
  EXPECT_TRUE(f.slots[4]->join_client("a", false));
  EXPECT_EQ(c[2]->evictions, 1);
  EXPECT_EQ(c[5]->evictions, 0);
  EXPECT_FALSE(f.slots[6]->join_client("a", false));
  // A connection that shows a token, or ends, makes room without that.
  f.slots[0]->leave_client();
  EXPECT_TRUE(f.slots[6]->join_client("a", false));
  f.slots[1].reset();
  EXPECT_TRUE(f.slots[7]->join_client("a", false));
  // Moving to another client frees the place held for the first.
  EXPECT_TRUE(f.slots[3]->join_client("c", false));
  EXPECT_TRUE(f.slots[8]->join_client("a", false));
  // The tunnel's shared bucket holds twice as many.
  for (std::size_t i = 9; i < 17; ++i) EXPECT_TRUE(f.slots[i]->join_client("tunnel", true)) << i;
  EXPECT_FALSE(f.slots[17]->join_client("tunnel", true));
}

TEST(ConnectionTable, TellsAtMost64NewClientsAtOnceThatItIsBusy) {
  ConnectionTable table(16);
  for (std::size_t i = 0; i < kMaxBusyAnswers; ++i) ASSERT_TRUE(table.begin_busy_answer()) << i;
  EXPECT_FALSE(table.begin_busy_answer());
  table.end_busy_answer();
  EXPECT_TRUE(table.begin_busy_answer());
}

class ProxyUnderAFlood : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kOwnDescriptors) {
      GTEST_SKIP() << "this test needs " << kOwnDescriptors << " descriptors";
    }
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kOwnDescriptors);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    port_ = free_loopback_port();
    gateway_port_ = free_loopback_port();
  }
  // The server, allowed `descriptors`, holding `tokens`.
  void start_server(std::size_t descriptors, const std::vector<std::string>& tokens = {}) {
    descriptors_ = descriptors;
    SpawnOptions o;
    o.argv = {PROXY_LIMITED_SERVER, std::to_string(port_), std::to_string(gateway_port_), std::to_string(descriptors)};
    o.argv.insert(o.argv.end(), tokens.begin(), tokens.end());
    o.stdout_mode = Stdio::null;
    server_ = std::make_unique<ChildProcess>(ChildProcess::spawn(o).value());
    ASSERT_TRUE(eventually([this] { return proxy_get(port_, "/api/health").status == 200; }));
  }
  // A gateway that relays (echoing) and never answers its health check.
  void start_hung_gateway() {
    write_gateway_config(sandbox().home(), gateway_port_);
    gateway_ = std::make_unique<StandinGateway>(
        gateway_port_, std::map<std::string, std::string>{{"TIDEWELL_FAKE_WS_RAW", "1"},
                                                          {"TIDEWELL_FAKE_GATEWAY_MODE", "hang-no-health"}});
  }
  // Opens `count` relays with `token`, keeping those that opened; the
  // statuses of the answers. After a try that got no answer at all the rest
  // count as unanswered untried: a server that stopped answering would
  // otherwise hold the test for the read limit of every try.
  std::map<unsigned, std::size_t> open_relays(const std::string& token, std::size_t count) {
    std::map<unsigned, std::size_t> statuses;
    for (std::size_t i = 0; i < count; ++i) {
      if (unanswered_) {
        statuses[0] += count - i;
        break;
      }
      RawRelay relay = open_relay(port_, token);
      unanswered_ = relay.reply.status == 0;
      ++statuses[relay.reply.status];
      if (relay.fd >= 0) idle_.push_back(relay.fd);
      if (relay.reply.status == 429) last_429_ = relay.reply;
      if (relay.reply.status == 503) last_503_ = relay.reply;
    }
    return statuses;
  }
  void TearDown() override {
    for (int fd : idle_) ::close(fd);
    if (server_) {
      (void)server_->kill();
      (void)server_->wait();
    }
    gateway_.reset();
    AppTest::TearDown();
  }
  // Connections that send `held` (nothing: never a byte) and then nothing more.
  void open_idle(std::size_t count, const std::string& held = "") {
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      // A server that takes no more connections must not hold the test up.
      timeval limit{.tv_sec = 5, .tv_usec = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      sockaddr_in addr = loopback(port_);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
      if (!held.empty()) ::send(fd, held.data(), held.size(), MSG_NOSIGNAL);
      idle_.push_back(fd);
    }
  }
  std::size_t server_descriptors() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", server_->pid()))) {
      ++count;
    }
    return count;
  }

  static constexpr std::size_t kConnections = 1100;
  static constexpr std::size_t kStalledBodies = 400;
  static constexpr std::size_t kStalledHeads = 400;
  static constexpr std::size_t kServerDescriptors = 160;
  static constexpr std::size_t kOwnDescriptors = 4000;
  std::uint16_t port_ = 0;
  std::uint16_t gateway_port_ = 0;
  std::size_t descriptors_ = 0;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<StandinGateway> gateway_;
  std::vector<int> idle_;
  ProxyHttpReply last_429_;
  ProxyHttpReply last_503_;
  bool unanswered_ = false;
};

void expect_busy_answer(const ProxyHttpReply& reply) {
  EXPECT_EQ(reply.status, 503u);
  EXPECT_EQ(reply.header("retry-after"), "1");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, "The server is busy; try again shortly");
}

TEST_F(ProxyUnderAFlood, IdleConnectionsBeyondItsDescriptorsNeverStopTheServer) {
  start_server(kServerDescriptors);
  open_idle(kConnections);
  // While they are all held, a device is still answered...
  ProxyHttpReply during;
  EXPECT_TRUE(eventually([&] { return (during = proxy_get(port_, "/api/health")).status == 200; }))
      << "no answer while the idle connections are held";
  EXPECT_LE(server_descriptors(), descriptors_);
  // ...and after they are gone.
  for (int fd : idle_) ::close(fd);
  idle_.clear();
  EXPECT_EQ(proxy_get(port_, "/api/health").status, 200u);
  open_idle(kConnections);
  EXPECT_TRUE(eventually([&] { return proxy_get(port_, "/api/health").status == 200; }));
  EXPECT_FALSE(server_->try_wait().value()) << "the server ended";
}

TEST_F(ProxyUnderAFlood, ConnectionsHoldingBackABodyOrAHeadNeverStopTheServer) {
  start_server(kServerDescriptors);
  const std::string pair = "POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  // Whole heads whose bodies never come: a small one, one given the longest
  // time a body may take, and a chunked one.
  const std::string bodies[] = {pair + "Content-Length: 1000\r\n\r\n{",
                                pair + "Content-Length: 2000000\r\n\r\n{",
                                pair + "Transfer-Encoding: chunked\r\n\r\n10\r\n{"};
  for (const std::string& held : bodies) open_idle(kStalledBodies / std::size(bodies) + 1, held);
  open_idle(kStalledHeads, "GET /api/health HTTP/1.1\r\nHost: x\r\n");
  // A device is still answered while they are all held.
  EXPECT_TRUE(eventually([&] { return proxy_get(port_, "/api/health").status == 200; }))
      << "no answer while the stalled connections are held";
  EXPECT_LE(server_descriptors(), descriptors_);
  EXPECT_FALSE(server_->try_wait().value()) << "the server ended";
}

// At 1,024 descriptors (a cap of 320 connections, 160 relays): a device
// that opens relays and leaves them silent, an account that paired again
// and again, devices polling over kept-alive connections and strangers
// polling the health route of a gateway that never answers it.
TEST_F(ProxyUnderAFlood, NoClientHoldsTheServerForEveryone) {
  std::vector<std::string> tokens = {"one-device"};
  for (int i = 0; i < 13; ++i) tokens.push_back(fmt::format("account-device-{}", i));
  start_hung_gateway();
  start_server(1024, tokens);

  const std::map<unsigned, std::size_t> one_device = open_relays("one-device", 400);
  EXPECT_EQ(one_device, (std::map<unsigned, std::size_t>{{101, 32}, {429, 368}}));
  EXPECT_EQ(last_429_.body, "Too many relays for this device (at most 32)");
  EXPECT_EQ(last_429_.header("access-control-allow-origin"), "*");
  std::map<unsigned, std::size_t> account;
  for (int i = 0; i < 13; ++i) {
    for (const auto& [status, count] : open_relays(tokens[1 + i], 32)) account[status] += count;
  }
  // Half the connections for relays, whoever asks.
  EXPECT_EQ(account, (std::map<unsigned, std::size_t>{{101, 160 - 32}, {503, 13 * 32 - 128}}));
  expect_busy_answer(last_503_);

  Pollers devices(port_, "GET /api/agents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer account-device-0\r\n\r\n",
                  400, std::chrono::milliseconds(200));
  Pollers strangers(port_, "GET /api/health HTTP/1.1\r\nHost: x\r\nCf-Connecting-Ip: 203.0.113.9\r\n\r\n", 400,
                    std::chrono::milliseconds(250));
  // Until the strangers' probes of the hung gateway have been running a while.
  ASSERT_TRUE(eventually([&] { return strangers.answers_with(200) >= 40; }, 30s));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ProxyHttpReply reply = proxy_get(port_, "/api/health");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, R"({"gateway":"disconnected","status":"ok"})");
  }
  EXPECT_GT(strangers.answers_with(503), 0u) << "the strangers were never held to their share";
  EXPECT_GT(devices.answers(), 0u);
  EXPECT_LE(server_descriptors(), descriptors_);
  EXPECT_FALSE(server_->try_wait().value()) << "the server ended";
}

// At 160 descriptors (a cap of 32 connections, 16 relays, 4 tokenless
// connections a client): relays and strangers from four addresses make
// every connection busy, and a new client is told so.
TEST_F(ProxyUnderAFlood, BeyondTheCapANewClientIsToldTheServerIsBusy) {
  start_hung_gateway();
  start_server(kServerDescriptors, {"one-device"});
  EXPECT_EQ(open_relays("one-device", 17), (std::map<unsigned, std::size_t>{{101, 16}, {503, 1}}));
  std::vector<std::unique_ptr<Pollers>> strangers;
  for (int i = 1; i <= 4; ++i) {
    strangers.push_back(std::make_unique<Pollers>(
        port_, fmt::format("GET /api/health HTTP/1.1\r\nHost: x\r\nCf-Connecting-Ip: 198.51.100.{}\r\n\r\n", i), 4,
        std::chrono::milliseconds(0)));
  }
  // Each try is answered: busy at once, or (should it find a stranger
  // between two requests) by the health route once its probe gives up.
  ProxyHttpReply reply;
  EXPECT_TRUE(eventually([&] { return (reply = proxy_get(port_, "/api/health")).status == 503; }, 30s))
      << reply.status;
  expect_busy_answer(reply);
  // Its request is read and dropped, a body too, so that the answer is not
  // reset away.
  const std::string pair = "POST /api/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  EXPECT_TRUE(eventually([&] { return (reply = proxy_exchange(port_, pair, std::string(512 * 1024, ' '))).status == 503; },
                         30s))
      << reply.status;
  expect_busy_answer(reply);
  EXPECT_LE(server_descriptors(), descriptors_);
}

}  // namespace
}  // namespace mossling::test
