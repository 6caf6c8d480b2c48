// The servers the proxy load benchmark (proxy_load.sh) drives with wrk:
//   proxy_bench_server proxy <port> <gateway port>  - the proxy server itself
//   proxy_bench_server baseline <port>              - a minimal Beast server
// The baseline serves connections the way the proxy does (one thread per
// connection, keep-alive) and answers every request with the health body of
// a stopped gateway, so the ratio shows what the proxy's routing, headers and
// gateway probe cost. Both run until killed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "proxy/proxy_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

void serve_baseline_connection(tcp::socket socket) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (true) {
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"gateway":"disconnected","status":"ok"})";
    res.prepare_payload();
    res.keep_alive(req.keep_alive());
    http::write(socket, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

int run_baseline(unsigned short port) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::any(), port));
  std::printf("listening on %u\n", port);
  std::fflush(stdout);
  while (true) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    std::thread(serve_baseline_connection, std::move(socket)).detach();
  }
}

int run_proxy(unsigned short port, unsigned short gateway_port) {
  auto server = mossling::start_proxy(gateway_port, port, [](const std::string& error) {
    std::fprintf(stderr, "proxy error: %s\n", error.c_str());
    std::exit(1);
  });
  std::printf("listening on %u\n", port);
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "baseline" && argc == 3) return run_baseline(static_cast<unsigned short>(std::atoi(argv[2])));
  if (mode == "proxy" && argc == 4) {
    return run_proxy(static_cast<unsigned short>(std::atoi(argv[2])),
                     static_cast<unsigned short>(std::atoi(argv[3])));
  }
  std::fprintf(stderr, "usage: proxy_bench_server proxy <port> <gateway port> | baseline <port>\n");
  return 2;
}
