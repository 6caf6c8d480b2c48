// Starting, stopping and asking after the proxy server, from the page and at
// start-up, on a port of the test's own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "core/unique_fd.hpp"
#include "gateway/health_probe.hpp"
#include "proxy/proxy_commands.hpp"
#include "proxy/proxy_test_support.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

class ProxyCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    port_ = free_loopback_port();
    ::setenv("MOSSLING_PROXY_PORT", std::to_string(port_).c_str(), 1);
  }
  void TearDown() override {
    call("stop_proxy_server");
    AppTest::TearDown();
  }
  bool serving() { return proxy_get(port_, "/nowhere").status == 404; }
  json answer(std::string_view name) {
    CallOutcome out = call(name);
    EXPECT_TRUE(out.ok) << name << ": " << out.error();
    return out.value;
  }

  std::uint16_t port_ = 0;
};

TEST_F(ProxyCommands, StartStopAndPortFollowTheServer) {
  EXPECT_EQ(answer("get_proxy_port"), 0);
  EXPECT_EQ(answer("stop_proxy_server"), nullptr);
  EXPECT_TRUE(log_lines_containing("stop_proxy_server").empty());

  EXPECT_EQ(answer("start_proxy_server"), port_);
  EXPECT_TRUE(eventually([this] { return serving(); }));
  EXPECT_EQ(answer("get_proxy_port"), port_);
  EXPECT_EQ(answer("start_proxy_server"), port_);
  const std::vector<std::string> messages = log_messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      fmt::format("start_proxy_server: starting proxy on port {} (gateway port 18789)", port_)),
            messages.end());
  EXPECT_EQ(messages.back(), fmt::format("start_proxy_server: already running on port {}", port_));

  EXPECT_EQ(answer("stop_proxy_server"), nullptr);
  EXPECT_EQ(log_messages().back(), "stop_proxy_server: aborting proxy server task");
  EXPECT_EQ(answer("get_proxy_port"), 0);
  EXPECT_TRUE(eventually([this] { return !serving(); }));
  EXPECT_EQ(*app->state<ProxyServerState>().port.lock(), port_) << "the port is never reset";

  EXPECT_EQ(answer("start_proxy_server"), port_);
  EXPECT_TRUE(eventually([this] { return serving(); }));
}

// A program started while the server listens keeps neither its port nor a
// connection: the stopped server's port refuses at once, and a new server
// binds it while that program still runs.
TEST_F(ProxyCommands, AChildStartedMeanwhileDoesNotKeepThePort) {
  EXPECT_EQ(answer("start_proxy_server"), port_);
  ASSERT_TRUE(eventually([this] { return serving(); }));
  ChildProcess bystander = start_bystander();
  EXPECT_EQ(sockets_held_by(bystander.pid()), std::vector<std::string>{});

  EXPECT_EQ(answer("stop_proxy_server"), nullptr);
  EXPECT_TRUE(eventually([this] { return !loopback_port_accepts(port_, 200ms); }));
  EXPECT_EQ(answer("start_proxy_server"), port_);
  EXPECT_TRUE(eventually([this] { return serving(); }));
  EXPECT_TRUE(log_lines_containing("start_proxy_server: proxy error: ").empty());
  (void)bystander.kill();
  (void)bystander.wait();
}

// The listener and every accepted connection are close-on-exec themselves,
// so a program that replaces ours (the restart) or one started some other
// way inherits none of them either.
TEST_F(ProxyCommands, TheServersDescriptorsAreCloseOnExec) {
  // What the test runner handed down is not the server's.
  const std::vector<std::string> inherited = inheritable_descriptors();
  EXPECT_EQ(answer("start_proxy_server"), port_);
  ASSERT_TRUE(eventually([this] { return serving(); }));
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port_);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Answered and kept alive: the server holds the accepted connection now.
  ASSERT_TRUE(write_all(client.get(), "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n").ok());
  char head[12] = {};
  ASSERT_EQ(::recv(client.get(), head, sizeof head, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 404");
  EXPECT_EQ(inheritable_descriptors(), inherited);
}

TEST_F(ProxyCommands, AServerThatCouldNotBindCountsAsNotRunning) {
  {
    PortHolder holder(port_);
    EXPECT_EQ(answer("start_proxy_server"), port_);
    ASSERT_TRUE(eventually([] { return !log_lines_containing("start_proxy_server: proxy error: ").empty(); }));
    EXPECT_EQ(log_lines_containing("start_proxy_server: proxy error: ").back()["l"], "ERROR");
    EXPECT_TRUE(eventually([this] { return answer("get_proxy_port") == 0; }));
  }
  EXPECT_EQ(answer("start_proxy_server"), port_);
  EXPECT_TRUE(eventually([this] { return serving(); }));
}

TEST_F(ProxyCommands, StartWithoutHomeIsRejected) {
  ::unsetenv("HOME");
  CallOutcome out = call("start_proxy_server");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(), "HOME not set");
  EXPECT_EQ(answer("get_proxy_port"), 0);
}

TEST_F(ProxyCommands, AutoStartRecordsItsServerAndTalksOnlyToStandardError) {
  // No cloudflared here: the server runs all the same.
  StderrCapture err;
  proxy_auto_start(app);
  EXPECT_TRUE(eventually([this] { return serving(); }));
  EXPECT_EQ(answer("get_proxy_port"), port_);
  EXPECT_EQ(log_messages().back(), fmt::format("start_proxy: listening on 0.0.0.0:{}", port_));
  EXPECT_EQ(err.text(), "tunnel auto-start: cloudflared not found. Install cloudflared from its makers' Linux packages "
                        "(mobile access will require manual tunnel start)\n");
}

TEST_F(ProxyCommands, AutoStartReportsABindFailureAndAMissingHome) {
  {
    PortHolder holder(port_);
    StderrCapture err;
    proxy_auto_start(app);
    EXPECT_TRUE(eventually([&] { return err.text().starts_with("proxy auto-start: server error: "); }))
        << err.text();
  }
  call("stop_proxy_server");
  ::unsetenv("HOME");
  StderrCapture err;
  proxy_auto_start(app);
  EXPECT_EQ(err.text(), "proxy auto-start: Env error: HOME not set\n");
  EXPECT_EQ(answer("get_proxy_port"), 0);
}

TEST_F(ProxyCommands, SetPairingOwnerTakesATextOrNothing) {
  EXPECT_TRUE(call("set_pairing_owner", {{"token", "t"}}).ok);
  EXPECT_TRUE(call("set_pairing_owner", {{"token", nullptr}}).ok);
  EXPECT_TRUE(call("set_pairing_owner").ok);
  EXPECT_FALSE(call("set_pairing_owner", {{"token", 5}}).ok);
}

}  // namespace
}  // namespace mossling::test
