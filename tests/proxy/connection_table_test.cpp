// The server under more connections than it has descriptors for: it keeps
// within its cap, makes room by ending the connection stalled the longest
// (waiting for a head, a body or a reader), and goes on answering while the
// flood lasts and after it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "proxy/connection_table.hpp"
#include "proxy/proxy_test_support.hpp"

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

  bool resumed = false;
  f.table->when_room([&] { resumed = true; });
  f.slots.pop_back();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(f.table->live(), 4u);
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

class ProxyUnderAFlood : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kConnections + 200) {
      GTEST_SKIP() << "this test needs " << kConnections + 200 << " descriptors";
    }
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kConnections + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    port_ = free_loopback_port();
    SpawnOptions o;
    o.argv = {PROXY_LIMITED_SERVER, std::to_string(port_), std::to_string(free_loopback_port()),
              std::to_string(kServerDescriptors)};
    o.stdout_mode = Stdio::null;
    server_ = std::make_unique<ChildProcess>(ChildProcess::spawn(o).value());
    ASSERT_TRUE(eventually([this] { return proxy_get(port_, "/api/health").status == 200; }));
  }
  void TearDown() override {
    for (int fd : idle_) ::close(fd);
    if (server_) {
      (void)server_->kill();
      (void)server_->wait();
    }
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
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> server_;
  std::vector<int> idle_;
};

TEST_F(ProxyUnderAFlood, IdleConnectionsBeyondItsDescriptorsNeverStopTheServer) {
  open_idle(kConnections);
  // While they are all held, a device is still answered...
  ProxyHttpReply during;
  EXPECT_TRUE(eventually([&] { return (during = proxy_get(port_, "/api/health")).status == 200; }))
      << "no answer while the idle connections are held";
  EXPECT_LE(server_descriptors(), kServerDescriptors);
  // ...and after they are gone.
  for (int fd : idle_) ::close(fd);
  idle_.clear();
  EXPECT_EQ(proxy_get(port_, "/api/health").status, 200u);
  open_idle(kConnections);
  EXPECT_TRUE(eventually([&] { return proxy_get(port_, "/api/health").status == 200; }));
  EXPECT_FALSE(server_->try_wait().value()) << "the server ended";
}

TEST_F(ProxyUnderAFlood, ConnectionsHoldingBackABodyOrAHeadNeverStopTheServer) {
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
  EXPECT_LE(server_descriptors(), kServerDescriptors);
  EXPECT_FALSE(server_->try_wait().value()) << "the server ended";
}

}  // namespace
}  // namespace mossling::test
