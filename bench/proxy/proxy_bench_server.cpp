// The servers the proxy load benchmark (proxy_load.sh) drives with wrk:
//   proxy_bench_server proxy <port> <gateway port>  - the proxy server itself
//   proxy_bench_server async <port>                 - a minimal asynchronous Beast server
//   proxy_bench_server threads <port>               - a minimal Beast server, a thread per connection
// The two minimal servers answer every request with the health body of a
// stopped gateway, keep-alive, and nothing else: the ratios show what the
// proxy's routing, headers, limits and gateway probe cost. The asynchronous
// one runs as many threads as the proxy's runtime. All run until killed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/runtime_asio.hpp"
#include "proxy/proxy_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kHealthBody = R"({"gateway":"disconnected","status":"ok"})";

http::response<http::string_body> health_response(const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "application/json");
  res.body() = kHealthBody;
  res.prepare_payload();
  res.keep_alive(req.keep_alive());
  return res;
}

void serve_blocking_connection(tcp::socket socket) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (true) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    auto res = health_response(req);
    http::write(socket, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

int run_threads(unsigned short port) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::any(), port));
  std::printf("listening on %u\n", port);
  std::fflush(stdout);
  while (true) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(serve_blocking_connection, std::move(socket)).detach();
  }
}

// The shape of Beast's own asynchronous server example.
class AsyncSession : public std::enable_shared_from_this<AsyncSession> {
 public:
  explicit AsyncSession(tcp::socket socket) : stream_(std::move(socket)) {}
  void read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->res_ = health_response(self->req_);
      http::async_write(self->stream_, self->res_, [self](beast::error_code ec, std::size_t) {
        if (ec || !self->res_.keep_alive()) return;
        self->read();
      });
    });
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
};

class AsyncListener : public std::enable_shared_from_this<AsyncListener> {
 public:
  AsyncListener(asio::io_context& io, unsigned short port)
      : io_(io), acceptor_(asio::make_strand(io), tcp::endpoint(asio::ip::address_v4::any(), port)) {}
  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<AsyncSession>(std::move(s))->read();
      self->accept();
    });
  }

 private:
  asio::io_context& io_;
  tcp::acceptor acceptor_;
};

int run_async(unsigned short port) {
  const unsigned threads = mossling::io_worker_count();
  asio::io_context io(static_cast<int>(threads));
  std::make_shared<AsyncListener>(io, port)->accept();
  std::printf("listening on %u (%u threads)\n", port, threads);
  std::fflush(stdout);
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  return 0;
}

int run_proxy(unsigned short port, unsigned short gateway_port) {
  auto server = mossling::start_proxy(gateway_port, port, [](const std::string& error) {
    std::fprintf(stderr, "proxy error: %s\n", error.c_str());
    std::exit(1);
  });
  if (server->wait_listening()) return 1;
  std::printf("listening on %u\n", port);
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  const auto port = static_cast<unsigned short>(argc > 2 ? std::atoi(argv[2]) : 0);
  if (mode == "async" && argc == 3) return run_async(port);
  if (mode == "threads" && argc == 3) return run_threads(port);
  if (mode == "proxy" && argc == 4) return run_proxy(port, static_cast<unsigned short>(std::atoi(argv[3])));
  std::fprintf(stderr, "usage: proxy_bench_server proxy <port> <gateway port> | async <port> | threads <port>\n");
  return 2;
}
