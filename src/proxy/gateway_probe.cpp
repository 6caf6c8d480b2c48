#include "proxy/gateway_probe.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>


namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A descriptor whose connection to 127.0.0.1:port is made or under way, or
// -1 when it has already failed. On loopback a closed port refuses at once,
// which is how the probe mostly ends while the gateway is down: answered
// here, without the reactor.
int connect_started(const tcp::endpoint& endpoint) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int error = 0;
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The rest of a probe whose connection is made or under way: one timer for
// the whole of it, which closes the socket when it runs out.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(const asio::any_io_executor& executor, std::uint16_t port, std::function<void(bool)> done)
      : socket_(executor),
        timer_(executor),
        request_(fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)),
        done_(std::move(done)) {}

  void run(int fd, std::chrono::milliseconds limit) {
    beast::error_code ec;
    socket_.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return finish(false);
    }
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->finish(false);
    });
    // Writable once the connection is made (or has failed).
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->finished_) return self->finish(false);
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(self->socket_.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        return self->finish(false);
      }
      self->send_request();
    });
  }

 private:
  void send_request() {
    asio::async_write(socket_, asio::buffer(request_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || self->finished_) return self->finish(false);
      self->read_head();
    });
  }

  // Headers only: the status is all we want, the body is never read.
  void read_head() {
    http::async_read_header(socket_, buffer_, parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      const unsigned status = ec ? 0 : self->parser_.get().result_int();
      self->finish(status >= 200 && status <= 299);
    });
  }

  void finish(bool up) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    beast::error_code ignored;
    socket_.close(ignored);
    done_(up);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::empty_body> parser_;
  std::function<void(bool)> done_;
  bool finished_ = false;
};

}  // namespace

void probe_gateway_health(const asio::any_io_executor& executor, std::uint16_t port,
                          std::chrono::milliseconds limit, std::function<void(bool)> done) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const int fd = connect_started(endpoint);
  if (fd < 0) return done(false);
  std::make_shared<Probe>(executor, port, std::move(done))->run(fd, limit);
}

}  // namespace mossling
