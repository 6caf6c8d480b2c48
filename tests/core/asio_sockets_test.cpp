/*
 * Checks listen_on, open_socket and async_accept_connection over loopback: sockets are
 * close-on-exec, waiting connections are all taken, and a failed bind leaves the acceptor closed.
 * The first test runs the io_context on its own thread until both handlers finish. The second runs
 * it on another thread while the test thread connects clients and posts the close.
 */
#include "core/asio_sockets.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace mossling {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Port 0 makes the kernel pick a free port, so the tests read the real one back with
// local_endpoint().
const tcp::endpoint kAnyLoopbackPort(asio::ip::address_v4::loopback(), 0);

TEST(AsioSockets, ListenerClientAndAcceptedSocketAreCloseOnExec) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  ASSERT_FALSE(listen_on(acceptor, kAnyLoopbackPort));
  tcp::socket client(io);
  ASSERT_FALSE(open_socket(client, tcp::v4()));
  const int client_fd = client.native_handle();
  // Starts as an error because a default error_code means success, and a handler that never ran
  // would then pass the check below.
  boost::system::error_code connected = asio::error::would_block;
  client.async_connect(acceptor.local_endpoint(), [&](boost::system::error_code ec) { connected = ec; });
  tcp::socket accepted(io);
  boost::system::error_code accept_ec = asio::error::would_block;
  async_accept_connection(acceptor, io.get_executor(), [&](boost::system::error_code ec, tcp::socket socket) {
    accept_ec = ec;
    accepted = std::move(socket);
  });
  // Returns once the connect and accept handlers have both run, since the context has no other
  // work.
  io.run();
  ASSERT_FALSE(connected) << connected.message();
  ASSERT_FALSE(accept_ec) << accept_ec.message();
  EXPECT_EQ(client.native_handle(), client_fd) << "the connect used the socket opened for it";
  for (int fd : {acceptor.native_handle(), client.native_handle(), accepted.native_handle()}) {
    EXPECT_TRUE(close_on_exec(fd)) << fd;
  }
  // The accepted socket is an ordinary Asio socket.
  asio::write(client, asio::buffer("ping", 4));
  char got[4];
  asio::read(accepted, asio::buffer(got));
  EXPECT_EQ(std::string(got, 4), "ping");
}

// Connections that arrive together are all taken, though the reactor tells
// of them once; closing the acceptor ends the wait for the next one.
TEST(AsioSockets, EveryWaitingConnectionIsTakenAndClosingEndsTheWait) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  ASSERT_FALSE(listen_on(acceptor, kAnyLoopbackPort));
  const tcp::endpoint address = acceptor.local_endpoint();
  std::atomic<int> taken = 0;
  std::promise<boost::system::error_code> last;
  // Each success starts the next accept, so one is pending at a time. The first error goes to the
  // promise instead, which leaves the context without work and lets run() return.
  std::function<void()> accept_next = [&] {
    async_accept_connection(acceptor, io.get_executor(), [&](boost::system::error_code ec, tcp::socket) {
      if (ec) return last.set_value(ec);
      ++taken;
      accept_next();
    });
  };
  accept_next();
  // Started after the first accept is pending, since run() returns at once when there is no work.
  std::thread runner([&] { io.run(); });

  std::vector<tcp::socket> clients;
  for (int i = 0; i < 3; ++i) clients.emplace_back(io).connect(address);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (taken < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(taken, 3);

  // An acceptor must not be used from two threads at once, so the close is posted to the thread
  // that runs the handlers.
  asio::post(io, [&] { acceptor.close(); });
  std::future<boost::system::error_code> ended = last.get_future();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended.get(), asio::error::operation_aborted);
  runner.join();
}

TEST(AsioSockets, APortInUseIsTheBindErrorAndLeavesNothingOpen) {
  asio::io_context io;
  tcp::acceptor holder(io);
  ASSERT_FALSE(listen_on(holder, kAnyLoopbackPort));
  tcp::acceptor second(io);
  EXPECT_EQ(listen_on(second, holder.local_endpoint()), asio::error::address_in_use);
  EXPECT_FALSE(second.is_open());
}

}  // namespace
}  // namespace mossling
