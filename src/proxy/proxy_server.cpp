#include "proxy/proxy_server.hpp"

#include <array>
#include <atomic>
#include <future>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "core/asio_sockets.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/runtime_asio.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/ws_relay.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kBodyLimit = 2'097'152;

ProxyRequest to_proxy_request(const http::request<http::string_body>& msg) {
  ProxyRequest request;
  request.method = std::string(msg.method_string());
  request.target = std::string(msg.target());
  if (auto it = msg.find(http::field::authorization); it != msg.end()) {
    request.authorization = std::string(it->value());
  }
  if (auto it = msg.find(http::field::content_type); it != msg.end()) {
    request.content_type = std::string(it->value());
  }
  auto header = [&msg](http::field name) -> std::optional<std::string> {
    auto it = msg.find(name);
    if (it == msg.end()) return std::nullopt;
    return std::string(it->value());
  };
  request.connection = header(http::field::connection);
  request.upgrade = header(http::field::upgrade);
  request.websocket_key = header(http::field::sec_websocket_key);
  request.websocket_version = header(http::field::sec_websocket_version);
  request.http_version = msg.version();
  request.body = msg.body();
  return request;
}

// Any origin, method and header; every response header readable by the page.
void add_cross_origin_headers(http::response<http::string_body>& res, bool preflight) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_expose_headers, "*");
  res.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
  if (preflight) {
    res.set(http::field::access_control_allow_methods, "*");
    res.set(http::field::access_control_allow_headers, "*");
  }
}

http::response<http::string_body> to_response(ProxyReply reply, unsigned version, bool preflight) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  add_cross_origin_headers(res, preflight);
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  res.body() = std::move(reply.body);
  res.prepare_payload();
  return res;
}

void drain(tcp::socket& socket) {
  std::array<char, 16384> scratch{};
  std::uint64_t read = 0;
  boost::system::error_code ec;
  while (!ec && read < 2 * kBodyLimit) read += socket.read_some(asio::buffer(scratch), ec);
}

// Answers requests on one connection until the peer closes it, it fails or
// it switches to the WebSocket relay.
void serve_connection(tcp::socket socket, std::shared_ptr<ProxyRouterState> router) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    http::read(socket, buffer, parser, ec);
    const bool too_large = ec == http::error::body_limit;
    if (ec && !too_large) return;
    const auto& msg = parser.get();
    ProxyRequest request = to_proxy_request(msg);
    request.body_too_large = too_large;
    const bool preflight = msg.method() == http::verb::options;
    ProxyReply reply = route_proxy_request(*router, request);
    if (reply.status == 101) {
      // The relay owns the connection from here on.
      start_ws_relay(std::move(socket), parser.release(), router,
                     [](http::response<http::string_body>& res) { add_cross_origin_headers(res, false); });
      return;
    }
    auto res = to_response(std::move(reply), msg.version(), preflight);
    const bool keep_alive = msg.keep_alive() && !too_large;
    res.keep_alive(keep_alive);
    http::write(socket, res, ec);
    if (ec || !keep_alive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      // Closing with the rest of a refused body unread would reset the
      // connection and could take the answer with it; read on a little.
      if (!ec && too_large) drain(socket);
      return;
    }
  }
}

}  // namespace

struct ProxyServerTask::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::uint16_t gateway_port, std::uint16_t listen_port,
       std::function<void(const std::string&)> error_sink)
      : strand(asio::make_strand(io_context())),
        acceptor(strand),
        router(std::make_shared<ProxyRouterState>(gateway_port)),
        port(listen_port),
        on_error(std::move(error_sink)) {}

  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<ProxyRouterState> router;
  std::uint16_t port;
  std::function<void(const std::string&)> on_error;
  std::atomic<bool> finished{false};
  bool aborted = false;  // touched on the strand only
  // Set once, on the strand: nothing when listening, else the bind error.
  std::promise<std::optional<std::string>> listening;
  std::shared_future<std::optional<std::string>> listening_outcome = listening.get_future().share();
  bool listening_known = false;

  void settle_listening(std::optional<std::string> error) {
    if (listening_known) return;
    listening_known = true;
    listening.set_value(std::move(error));
  }

  void fail(const std::string& text) {
    finished = true;
    // The error is told before anyone waiting for the bind learns of it.
    if (on_error) on_error(text);
    settle_listening(text);
  }

  // On the strand.
  void bind_and_listen() {
    if (aborted) return settle_listening("the proxy server was stopped");
    const boost::system::error_code ec = listen_on(acceptor, tcp::endpoint(asio::ip::address_v4::any(), port));
    if (ec) {
      fail(ec.message());
      return;
    }
    log_info("proxy", fmt::format("start_proxy: listening on 0.0.0.0:{}", port));
    settle_listening(std::nullopt);
    accept_next();
  }

  void accept_next() {
    async_accept_connection(acceptor, io_context().get_executor(), [self = shared_from_this()](
                                                                       boost::system::error_code ec, tcp::socket socket) {
      if (self->aborted) return;
      if (ec) {
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->fail(ec.message());
        return;
      }
      auto shared_socket = std::make_shared<tcp::socket>(std::move(socket));
      spawn_task([shared_socket, router = self->router] {
        serve_connection(std::move(*shared_socket), router);
      });
      self->accept_next();
    });
  }

  void abort() {
    // The relays this server carries end with it.
    router->close_relays();
    asio::post(strand, [self = shared_from_this()] {
      self->aborted = true;
      boost::system::error_code ignored;
      self->acceptor.close(ignored);
      self->finished = true;
      self->settle_listening("the proxy server was stopped");
    });
  }
};

ProxyServerTask::ProxyServerTask(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProxyServerTask::~ProxyServerTask() = default;

void ProxyServerTask::abort() { impl_->abort(); }
bool ProxyServerTask::finished() const { return impl_->finished; }
std::optional<std::string> ProxyServerTask::wait_listening() const {
  return impl_->listening_outcome.get();
}
const std::shared_ptr<ProxyRouterState>& ProxyServerTask::router_state() const {
  return impl_->router;
}

std::shared_ptr<ProxyServerTask> start_proxy(std::uint16_t gateway_port, std::uint16_t port,
                                             std::function<void(const std::string&)> on_error) {
  auto impl = std::make_shared<ProxyServerTask::Impl>(gateway_port, port, std::move(on_error));
  asio::post(impl->strand, [impl] { impl->bind_and_listen(); });
  return std::make_shared<ProxyServerTask>(impl);
}

}  // namespace mossling
