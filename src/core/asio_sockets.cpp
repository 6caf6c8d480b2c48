#include "core/asio_sockets.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace mossling {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

error_code last_error() { return error_code(errno, boost::system::system_category()); }

// A connection that was reset while it waited in the backlog, or a signal:
// nothing wrong with the listener, take the next one.
bool passing(int err) { return err == ECONNABORTED || err == EPROTO || err == EINTR; }

// One accepted descriptor, or -1 with errno (EAGAIN: the backlog is empty).
int accept_once(tcp::acceptor& acceptor) {
  int fd;
  do {
    fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && passing(errno));
  return fd;
}

// A socket that goes with an error: made on the acceptor's own context,
// which already has what a socket needs. A context that has never held a
// socket makes its event descriptors for the first one and throws when it
// cannot, which is likely just when an accept failed for want of them.
tcp::socket no_socket(tcp::acceptor& acceptor) { return tcp::socket(acceptor.get_executor()); }

// The connection of an accepted descriptor, or the error.
std::pair<error_code, tcp::socket> adopt(tcp::acceptor& acceptor, int fd, const asio::any_io_executor& ex) {
  std::optional<tcp::socket> made;
  try {
    made.emplace(ex);
  } catch (const boost::system::system_error& e) {
    ::close(fd);
    return {e.code(), no_socket(acceptor)};
  }
  tcp::socket socket = std::move(*made);
  error_code ec;
  const tcp protocol = acceptor.local_endpoint(ec).protocol();
  if (!ec) socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return {ec, std::move(socket)};
}

}  // namespace

error_code open_socket(tcp::socket& socket, const tcp& protocol) {
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return last_error();
  error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  const tcp protocol = endpoint.protocol();
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return last_error();
  error_code ec;
  acceptor.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

// Asio's reactor reports readiness once per change, so the wait comes only
// after accept4 found the backlog empty; each ready connection is taken first.
void async_accept_connection(tcp::acceptor& acceptor, const asio::any_io_executor& socket_executor,
                             AcceptHandler done) {
  error_code ec;
  if (!acceptor.non_blocking()) acceptor.non_blocking(true, ec);
  const int fd = ec ? -1 : accept_once(acceptor);
  const int err = errno;
  if (fd < 0 && !ec && (err == EAGAIN || err == EWOULDBLOCK)) {
    acceptor.async_wait(tcp::acceptor::wait_read,
                        [&acceptor, socket_executor, done = std::move(done)](error_code wait_ec) mutable {
                          if (wait_ec) return done(wait_ec, no_socket(acceptor));
                          async_accept_connection(acceptor, socket_executor, std::move(done));
                        });
    return;
  }
  if (fd < 0 && !ec) ec = error_code(err, boost::system::system_category());
  auto outcome = fd < 0 ? std::pair{ec, no_socket(acceptor)} : adopt(acceptor, fd, socket_executor);
  asio::post(acceptor.get_executor(), [done = std::move(done), outcome = std::move(outcome)]() mutable {
    done(outcome.first, std::move(outcome.second));
  });
}

}  // namespace mossling
