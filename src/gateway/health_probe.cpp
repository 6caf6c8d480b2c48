/*
 * Finds out whether the gateway answers, with blocking calls that each build and drain their own
 * io_context. gateway_health_base_url reads the configuration, hands the /health URL and a time
 * limit to http_get_status and judges the code that comes back. http_get_status runs a
 * StatusRequest, a chain of connect, write and header read in which a failed step starts no
 * successor. loopback_port_accepts stops after the connect. Nothing is shared between calls, and
 * failures come back as nothing or false.
 */
#include "gateway/health_probe.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"
#include "core/close_on_exec.hpp"
#include "core/env.hpp"
#include "core/http_url.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The endpoints of host:port; an address literal needs no lookup.
std::optional<tcp::resolver::results_type> resolve(net::io_context& ioc, const HttpUrl& url) {
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  auto results =
      resolver.resolve(url.host, std::to_string(url.port), tcp::resolver::numeric_service, ec);
  if (ec) return std::nullopt;
  return results;
}

// One GET on its own small io_context, run on the calling thread: the probe
// is called from command tasks and the watchdog, which may block.
class StatusRequest {
 public:
  StatusRequest(const HttpUrl& url, std::chrono::milliseconds timeout)
      : url_(url), timeout_(timeout), stream_(ioc_) {}

  // Each handler starts the next step only on success, so after an error or time-out no work is
  // left, ioc_.run() returns and status_ is still empty. The handlers capture this, which holds
  // because run() does not return before they are done.
  std::optional<unsigned> run() {
    auto endpoints = resolve(ioc_, url_);
    if (!endpoints) return std::nullopt;
    request_ = {http::verb::get, url_.target, 11};
    request_.set(http::field::host, fmt::format("{}:{}", url_.host, url_.port));
    // Set once, after the blocking lookup: connect, write and header read share this one deadline
    // instead of getting a full timeout each.
    stream_.expires_after(timeout_);
    stream_.async_connect(*endpoints, [this](beast::error_code ec, const tcp::endpoint&) {
      // A connect over several endpoints opens its own sockets: marked once one answers.
      if (!ec) (void)set_close_on_exec(stream_.socket().native_handle());
      if (!ec)
        http::async_write(stream_, request_, [this](beast::error_code e, std::size_t) {
          if (!e) read_status();
        });
    });
    ioc_.run();
    return status_;
  }

 private:
  // Headers only: the status is all we want, the body is never read.
  void read_status() {
    http::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) {
      if (!ec) status_ = parser_.get().result_int();
    });
  }

  HttpUrl url_;
  std::chrono::milliseconds timeout_;
  net::io_context ioc_;
  // Declared after ioc_, which its constructor needs and which must outlive it.
  beast::tcp_stream stream_;
  http::request<http::empty_body> request_;
  beast::flat_buffer buffer_;
  http::response_parser<http::empty_body> parser_;
  std::optional<unsigned> status_;
};

}  // namespace

std::optional<unsigned> http_get_status(std::string_view url, std::chrono::milliseconds timeout) {
  std::optional<HttpUrl> parsed = parse_http_url(url);
  if (!parsed) return std::nullopt;
  return StatusRequest(*parsed, timeout).run();
}

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout);
  bool connected = false;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  // Opened by hand before connecting: a connect to a single endpoint keeps a socket that is
  // already open, where StatusRequest's connect over a list opens its own.
  if (open_socket(stream.socket(), endpoint.protocol())) return false;
  stream.async_connect(endpoint, [&connected](beast::error_code ec) { connected = !ec; });
  ioc.run();
  return connected;
}

// Reads the configuration anew each time, so a caller that polls follows a changed port.
std::optional<std::string> gateway_health_base_url() {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return std::nullopt;
  Result<GatewayConnectionConfig> config = read_gateway_config(*snap);
  if (!config) return std::nullopt;
  std::string_view base = config->base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  const std::string url = fmt::format("{}/health", base);
  log_info("tidewell-chat", fmt::format("gateway_health_base_url: checking url={}", url));
  std::optional<unsigned> status = http_get_status(url, timing().gateway_health_timeout);
  if (!status) return std::nullopt;
  // Redirects are not followed: 204 is healthy, 301 and 503 are not.
  const bool healthy = *status >= 200 && *status <= 299;
  log_info("tidewell-chat", fmt::format("gateway_health_base_url: result={}", healthy));
  if (!healthy) return std::nullopt;
  return config->base_url;
}

}  // namespace mossling
