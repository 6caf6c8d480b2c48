#include "loopback_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace tidewell_standin {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

std::string describe(const beast::error_code& ec, std::uint16_t port, std::chrono::milliseconds limit) {
  if (ec == net::error::connection_refused) return fmt::format("connect ECONNREFUSED 127.0.0.1:{}", port);
  if (ec == beast::error::timeout) return fmt::format("timeout after {}ms", limit.count());
  return ec.message();
}

}  // namespace

HealthAnswer get_health(std::uint16_t port, const std::optional<std::string>& bearer,
                        std::chrono::milliseconds limit) {
  HealthAnswer a;
  auto start = std::chrono::steady_clock::now();
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(limit);
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  stream.connect(ep, ec);
  http::request<http::empty_body> req{http::verb::get, "/health", 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  if (bearer) req.set(http::field::authorization, "Bearer " + *bearer);
  if (!ec) http::write(stream, req, ec);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  if (!ec) http::read(stream, buf, res, ec);
  a.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (ec) {
    a.error = describe(ec, port, limit);
    return a;
  }
  a.answered = true;
  a.status = static_cast<int>(res.result_int());
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return a;
}

bool port_accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(limit);
  beast::error_code ec;
  stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
  return !ec;
}

}  // namespace tidewell_standin
