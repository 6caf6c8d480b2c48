// The server under more connections than it has descriptors for: it keeps
// within its cap, makes room by ending the connection idle the longest, and
// goes on answering while the flood lasts and after it.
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

TEST(ConnectionTable, MakesRoomByEndingTheLongestIdleNeverABusyOne) {
  auto table = std::make_shared<ConnectionTable>(3);
  std::vector<std::shared_ptr<FakeConnection>> connections;
  std::vector<std::shared_ptr<ConnectionTable::Slot>> slots;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(table->make_room());
    slots.push_back(table->admit());
    connections.push_back(std::make_shared<FakeConnection>());
    slots.back()->track(connections.back());
  }
  connections[1]->set_waiting(true);
  std::this_thread::sleep_for(2ms);
  connections[2]->set_waiting(true);
  // connections[0] is busy with a request.
  EXPECT_TRUE(table->make_room());
  EXPECT_EQ(connections[1]->evictions, 1);
  EXPECT_TRUE(table->make_room());
  EXPECT_EQ(connections[2]->evictions, 1);
  EXPECT_FALSE(table->make_room()) << "only a busy connection is left";
  EXPECT_EQ(connections[0]->evictions, 0);

  bool resumed = false;
  table->when_room([&] { resumed = true; });
  slots.pop_back();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(table->live(), 2u);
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
  // Connections that never send a byte.
  void open_idle(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in addr = loopback(port_);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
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

}  // namespace
}  // namespace mossling::test
