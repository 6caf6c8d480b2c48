/*
 * Accepts connections in a loop on one background thread, reads a single request from each, looks
 * its path up in the route table and writes the answer as raw HTTP/1.1 text. Building the head by
 * hand lets a route announce a length its body does not keep, or none. The caller's thread may
 * change routes and read the request log meanwhile, so one mutex guards both. Shutdown sets a stop
 * flag, wakes a pausing answer, then connects to the server's own port to end the waiting accept.
 */
#include "update_server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace update_standin {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct UpdateServer::Impl {
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  // Wakes a trickle's pause when the server stops.
  std::condition_variable woken;
  std::map<std::string, Route> routes;
  std::vector<std::string> requests;

  void serve();
  void answer(tcp::socket& sock);
  // Until the client leaves when the route is endless.
  void send_body(tcp::socket& sock, const Route& route, std::string_view body);
  void pause(std::chrono::milliseconds how_long) {
    // The wait gives up the mutex while it sleeps, so routes and the log stay usable during a
    // trickle.
    std::unique_lock lock(mutex);
    woken.wait_for(lock, how_long, [this] { return stopping.load(); });
  }
};

namespace {

std::string reason(int status) {
  return std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
}

}  // namespace

void UpdateServer::Impl::answer(tcp::socket& sock) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  http::read(sock, buffer, req, ec);
  if (ec) return;
  std::string_view target(req.target().data(), req.target().size());
  // Without a query, find returns npos and the whole target is kept; "/a.json?x=1" becomes
  // "/a.json".
  const std::string path(target.substr(0, target.find('?')));
  Route route;
  {
    std::lock_guard lock(mutex);
    requests.push_back(path);
    auto it = routes.find(path);
    if (it == routes.end()) {
      route.status = 404;
      route.body = "not found";
      route.content_type = "text/plain";
    } else {
      // A copy, so the mutex is free again before sending; pause locks the same mutex and would
      // deadlock otherwise.
      route = it->second;
    }
  }
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Type: {}\r\n", route.status,
                                 reason(route.status), route.content_type);
  if (route.send_length && !route.endless && route.status != 204) head += fmt::format("Content-Length: {}\r\n", route.body.size());
  head += "\r\n";
  std::string_view body = route.status == 204 ? std::string_view() : std::string_view(route.body);
  // The Content-Length above still states the full size: a 10-byte body cut after 4 announces 10
  // and ends at 4. A limit past the end leaves the body whole.
  if (route.cut_after) body = body.substr(0, *route.cut_after);
  net::write(sock, net::buffer(head), ec);
  if (!ec) send_body(sock, route, body);
  sock.shutdown(tcp::socket::shutdown_both, ec);
}

void UpdateServer::Impl::send_body(tcp::socket& sock, const Route& route, std::string_view body) {
  beast::error_code ec;
  // With nothing to write, an endless route would spin and never notice that the client left.
  if (body.empty()) return;
  const std::size_t piece = route.trickle ? 1 : body.size();
  do {
    for (std::size_t at = 0; at < body.size() && !ec && !stopping.load(); at += piece) {
      net::write(sock, net::buffer(body.data() + at, std::min(piece, body.size() - at)), ec);
      if (route.trickle) pause(*route.trickle);
    }
  } while (route.endless && !ec && !stopping.load());
}

void UpdateServer::Impl::serve() {
  while (!stopping.load()) {
    tcp::socket sock(io);
    beast::error_code ec;
    acceptor.accept(sock, ec);
    if (ec || stopping.load()) continue;
    answer(sock);
  }
}

UpdateServer::UpdateServer() : impl_(std::make_unique<Impl>()) {}

UpdateServer::~UpdateServer() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex, so a pause cannot test the flag, miss this change and then sleep
    // through the notification.
    impl_->stopping = true;
  }
  impl_->woken.notify_all();
  // A connection of our own ends the accept the server thread waits in.
  beast::error_code ec;
  tcp::socket poke(impl_->io);
  poke.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port()), ec);
  impl_->thread.join();
}

mossling::Result<void> UpdateServer::start(std::uint16_t port) {
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return mossling::Err(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  // Started only once the acceptor listens, so clients can connect as soon as start returns. The
  // raw pointer stays valid because the destructor joins the thread before impl_ is released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
  return {};
}

// Asks the socket rather than remembering the argument, so a start on port 0 reports the port the
// system chose.
std::uint16_t UpdateServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string UpdateServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

void UpdateServer::set_route(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

std::vector<std::string> UpdateServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace update_standin
