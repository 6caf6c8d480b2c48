#include "proxy/gateway_probe.hpp"

#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Probe : public std::enable_shared_from_this<Probe> {
 public:
  Probe(const asio::any_io_executor& executor, std::uint16_t port, std::function<void(bool)> done)
      : stream_(executor),
        port_(port),
        request_(fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port)),
        done_(std::move(done)) {}

  void run(std::chrono::milliseconds limit) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port_);
    if (open_socket(stream_.socket(), endpoint.protocol())) {
      asio::post(stream_.get_executor(), [self = shared_from_this()] { self->finish(false); });
      return;
    }
    stream_.expires_after(limit);
    stream_.async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->finish(false);
      asio::async_write(self->stream_, asio::buffer(self->request_),
                        [self](beast::error_code ec, std::size_t) {
                          if (ec) return self->finish(false);
                          self->read_head();
                        });
    });
  }

 private:
  void read_head() {
    http::async_read_header(stream_, buffer_, parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      const unsigned status = ec ? 0 : self->parser_.get().result_int();
      self->finish(status >= 200 && status <= 299);
    });
  }

  void finish(bool up) {
    stream_.close();
    done_(up);
  }

  beast::tcp_stream stream_;
  std::uint16_t port_;
  std::string request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::empty_body> parser_;
  std::function<void(bool)> done_;
};

}  // namespace

void probe_gateway_health(const asio::any_io_executor& executor, std::uint16_t port,
                          std::chrono::milliseconds limit, std::function<void(bool)> done) {
  std::make_shared<Probe>(executor, port, std::move(done))->run(limit);
}

}  // namespace mossling
