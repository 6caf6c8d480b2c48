/*
 * Accepts loopback connections and serves each one on a thread of its own with blocking calls. A
 * connection loops over its requests: an upgrade request leaves for one of the WebSocket handlers,
 * anything else goes through route, and the loop ends when a handler or the client wants no reuse.
 * Handlers share one HttpContext, which lives in Impl. bind has to succeed before port or run is
 * used.
 */
#include "http_server.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "gateway_log.hpp"
#include "http_internal.hpp"
#include "knobs.hpp"
#include "ws_control.hpp"
#include "ws_hub.hpp"
#include "ws_raw.hpp"

namespace tidewell_standin {

namespace net = boost::asio;
namespace beast = boost::beast;

struct GatewayServer::Impl {
  // `hub` is constructed after `ctx`, so its address is filled in once both exist.
  Impl(std::filesystem::path home, GatewayLog& log) : ctx{home, log}, hub(home, log) { ctx.ws = &hub; }
  HttpContext ctx;
  WsHub hub;
  net::io_context io;
  tcp::acceptor acceptor{io};
};

bool send_simple(tcp::socket& sock, const Request& req, http::status status, const std::string& body,
                 const char* content_type, bool keep_alive) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::server, "tidewell-standin");
  res.set(http::field::content_type, content_type);
  res.keep_alive(keep_alive);
  res.body() = body;
  // Sets Content-Length from the body, so this must follow the assignment of the body.
  res.prepare_payload();
  beast::error_code ec;
  http::write(sock, res, ec);
  return !ec;
}

namespace {

void sleep_ms(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool serve_health(tcp::socket& sock, const Request& req, HttpContext&) {
  // Blocks this connection's thread alone; other connections are still served.
  if (knob("TIDEWELL_FAKE_GATEWAY_MODE").value_or("") == "hang-no-health") {
    // Bound but never answering: the caller's time limit has to end the wait.
    for (;;) sleep_ms(60'000);
  }
  sleep_ms(knob_int("TIDEWELL_FAKE_HEALTH_DELAY_MS", 0));
  auto code = knob_int("TIDEWELL_FAKE_HEALTH_STATUS", 200);
  auto status = http::int_to_status(static_cast<unsigned>(code));
  std::string body = code >= 200 && code < 300 ? R"({"ok":true})" : R"({"ok":false})";
  // A number that Beast has no status for is sent as 503.
  return send_simple(sock, req, status == http::status::unknown ? http::status::service_unavailable : status,
                     body, "application/json", req.keep_alive());
}

bool route(tcp::socket& sock, const Request& req, HttpContext& ctx) {
  std::string_view target(req.target().data(), req.target().size());
  // Cuts off the query, so "/health?x=1" matches "/health". Without a "?" find gives npos and the
  // whole target stays.
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") return serve_health(sock, req, ctx);
  if (path == "/v1/responses") return serve_responses(sock, req, ctx);
  // rfind with position 0 tests for a prefix. With the knob off, control paths fall through to the
  // 404 like any unknown path.
  if (path.rfind(kControlPrefix, 0) == 0 && knob_flag("TIDEWELL_FAKE_CONTROL_ROUTES")) {
    return serve_control(sock, req, ctx);
  }
  ctx.log.line("http", fmt::format("{} {} 404", std::string_view(req.method_string()), path));
  return send_simple(sock, req, http::status::not_found,
                     R"({"error":{"message":"Not Found","type":"not_found"}})", "application/json",
                     req.keep_alive());
}

void handle_connection(tcp::socket sock, HttpContext& ctx) {
  beast::error_code ec;
  // Turns off Nagle's algorithm, so small pieces of a streamed reply are not held back to be
  // merged.
  sock.set_option(tcp::no_delay(true), ec);
  // Lives outside the loop because a read may fetch bytes of the next request too; they must be
  // kept for the next round.
  beast::flat_buffer buffer;
  for (;;) {
    // A Beast parser handles a single message, so each request gets a new one. The body limit of
    // 64 MiB makes the read fail for anything larger, which closes the connection.
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(sock, buffer, parser, ec);
    if (ec) break;
    Request req = parser.release();
    // Has to come before the plain upgrade check, which would hand the same request to the hub.
    if (boost::beast::websocket::is_upgrade(req) && knob_flag("TIDEWELL_FAKE_WS_RAW")) {
      serve_raw_websocket(sock, std::move(req));
      break;
    }
    if (boost::beast::websocket::is_upgrade(req)) {
      // The WebSocket side owns the connection from here on.
      ctx.ws->take_over(sock, std::move(req));
      break;
    }
    if (!route(sock, req, ctx) || !req.keep_alive()) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

}  // namespace

GatewayServer::GatewayServer(std::filesystem::path home, GatewayLog& log)
    : impl_(std::make_unique<Impl>(std::move(home), log)) {}

GatewayServer::~GatewayServer() = default;

mossling::Result<void> GatewayServer::bind(std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  // Each step runs only if the one before succeeded, so `ec` keeps the first error. A port in use
  // gets a message of its own.
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec == net::error::address_in_use) return mossling::Err(fmt::format("port {} already in use", port));
  if (ec) return mossling::Err(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  return {};
}

// Asks the socket rather than repeating the argument of bind: for port 0 the system picks a free
// port, and this is the real one.
std::uint16_t GatewayServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void GatewayServer::run() {
  for (;;) {
    tcp::socket sock(impl_->io);
    beast::error_code ec;
    impl_->acceptor.accept(sock, ec);
    if (ec) {
      // The short pause keeps a lasting accept error, such as too few descriptors, from spinning
      // the loop.
      sleep_ms(10);
      continue;
    }
    // The socket moves into the thread, while the context is shared by pointer. The threads are
    // detached and not joined, so Impl must outlive them; run never returning keeps it alive.
    std::thread([s = std::move(sock), ctx = &impl_->ctx]() mutable { handle_connection(std::move(s), *ctx); })
        .detach();
  }
}

}  // namespace tidewell_standin
