#include "server.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <fmt/format.h>

#include "http_exchange.hpp"

namespace account_standin {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct AccountServer::Impl {
  Impl(ServiceSettings s, ServiceState& st) : settings(std::move(s)), state(st) {}
  ServiceSettings settings;
  ServiceState& state;
  net::io_context io;
  // Built from io, so io must stay declared before it.
  tcp::acceptor acceptor{io};
};

namespace {

std::string_view path_of(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  return target.substr(0, target.find('?'));
}

Answer route(const Exchange& ex) {
  const Request& req = ex.request;
  std::string_view path = path_of(req);
  bool get = req.method() == http::verb::get;
  if (get && path == "/api/auth/get-session") return get_session(ex);
  if (get && path == "/api/skills/snapshot") return skills_snapshot(ex);
  if (get && path == "/api/auth/signin/google") return sign_in_page(ex);
  if (req.method() == http::verb::post && path == "/api/auth/signin/complete") return finish_sign_in(ex);
  // 15 is the length of "/api/auth/poll/", so "/api/auth/poll/abc" hands on "abc", still
  // percent-encoded.
  if (get && path.starts_with("/api/auth/poll/")) return poll_sign_in(ex, path.substr(15));
  if (get && path == "/api/llm/credit") return credit(ex);
  // Passed on with any method, because register_instance itself tells POST from DELETE and answers
  // 405 to the rest.
  if (path == "/api/instances/register") return register_instance(ex);
  if (get && path == "/standin/instances") return instance_calls(ex);
  if (req.method() == http::verb::post && path == "/api/bug-report") return submit_bug_report(ex);
  if (get && path == "/standin/bug-reports") return bug_reports(ex);
  return Answer::json(404, {{"error", "Not Found"}});
}

// The page calls the service straight from app://localhost and from the
// preview server, so every answer carries the cross-origin headers.
void add_cors(http::response<http::string_body>& res) {
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  res.set(http::field::access_control_allow_methods, "GET, POST, DELETE");
}

bool answer(tcp::socket& sock, const Request& req, const Answer& a) {
  http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
  res.set(http::field::server, "account-standin");
  if (!a.content_type.empty()) res.set(http::field::content_type, a.content_type);
  add_cors(res);
  res.keep_alive(req.keep_alive());
  res.body() = a.body;
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  res.prepare_payload();
  beast::error_code ec;
  http::write(sock, res, ec);
  return !ec;
}

void handle_connection(tcp::socket sock, const ServiceSettings& settings, ServiceState& state) {
  beast::error_code ec;
  // Kept across the loop: a read may already take in the start of the next request, and the next
  // turn needs those bytes.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser holds one message, so each turn needs a new one. A body over 8 MiB makes the read
    // fail, which ends the connection without an answer.
    http::request_parser<http::string_body> parser;
    parser.body_limit(8 * 1024 * 1024);
    http::read(sock, buffer, parser, ec);
    if (ec) break;
    Request req = parser.release();
    // A browser's preflight carries no token, so it is answered here, before a route could refuse
    // it with 401.
    Answer a = req.method() == http::verb::options ? Answer{204, "", ""}
                                                   : route(Exchange{req, settings, state});
    // One line per request; tokens never reach it.
    std::cout << fmt::format("{} {} {}\n", std::string_view(req.method_string()), path_of(req), a.status)
              << std::flush;
    if (!answer(sock, req, a) || !req.keep_alive()) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

}  // namespace

AccountServer::AccountServer(ServiceSettings settings, ServiceState& state)
    : impl_(std::make_unique<Impl>(std::move(settings), state)) {}

AccountServer::~AccountServer() = default;

std::string AccountServer::bind(std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message());
  return {};
}

// Asks the socket itself, so after bind(0) it gives the port the system chose.
std::uint16_t AccountServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void AccountServer::run() {
  for (;;) {
    tcp::socket sock(impl_->io);
    beast::error_code ec;
    impl_->acceptor.accept(sock, ec);
    if (ec) {
      // The pause keeps a lasting failure, such as no free file descriptors, from spinning the
      // loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The thread borrows Impl by raw pointer and is never joined; this relies on run not
    // returning, which keeps the server alive.
    std::thread([s = std::move(sock), impl = impl_.get()]() mutable {
      handle_connection(std::move(s), impl->settings, impl->state);
    }).detach();
  }
}

}  // namespace account_standin
