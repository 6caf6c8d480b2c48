// The WebSocket relay's round trip: a 1 KiB text message echoed by the
// stand-in gateway (raw mode), through the proxy's /ws against a direct
// connection to the gateway in the same run. Read the ratio of the two.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "core/child_process.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_server.hpp"
#include "support/loopback.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The stand-in gateway in its raw mode on a free port of a private HOME, and
// a proxy server in front of it with one paired token.
struct RelayFixture {
  fs::path root;
  std::uint16_t gateway_port = test::free_loopback_port();
  std::uint16_t proxy_port = test::free_loopback_port();
  std::unique_ptr<ChildProcess> gateway;
  std::shared_ptr<ProxyServerTask> proxy;
  std::string token = random_uuid_hex();

  RelayFixture() {
    char pattern[] = "/tmp/mossling-bench-relay-XXXXXX";
    root = ::mkdtemp(pattern);
    const fs::path home = root / "home";
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(tidewell_config_path(home.string()).parent_path());
    std::ofstream(tidewell_config_path(home.string()))
        << fmt::format(R"({{"gateway":{{"port":{}}}}})", gateway_port);
    SpawnOptions o;
    o.argv = {TIDEWELL_BIN, "gateway"};
    o.stdout_mode = Stdio::null;
    o.stderr_mode = Stdio::null;
    o.env = {{"TIDEWELL_FAKE_WS_RAW", "1"}, {"TIDEWELL_FAKE_LOG", "none"}};
    gateway = std::make_unique<ChildProcess>(ChildProcess::spawn(o).value());
    proxy = start_proxy(gateway_port, proxy_port, nullptr);
    {
      std::unique_lock guard(proxy->router_state()->tokens_lock);
      proxy->router_state()->tokens.push_back({token, std::nullopt, unix_seconds(now())});
    }
    for (int i = 0; i < 100; ++i) {
      if (loopback_port_accepts(gateway_port, std::chrono::milliseconds(100)) &&
          loopback_port_accepts(proxy_port, std::chrono::milliseconds(100))) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~RelayFixture() {
    proxy->abort();
    (void)gateway->kill(SIGKILL);
    (void)gateway->wait();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

RelayFixture& fixture() {
  static RelayFixture f;
  return f;
}

void echo_round_trips(benchmark::State& state, std::uint16_t port, const std::string& target) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  ws.handshake("127.0.0.1", target);
  const std::string message(1024, 'm');
  beast::flat_buffer buffer;
  for (auto _ : state) {
    ws.write(asio::buffer(message));
    ws.read(buffer);
    if (buffer.size() != message.size()) state.SkipWithError("echo differs");
    buffer.consume(buffer.size());
  }
  ws.close(websocket::close_code::normal);
}

void BM_GatewayEchoDirect(benchmark::State& state) {
  echo_round_trips(state, fixture().gateway_port, "/");
}

void BM_GatewayEchoThroughRelay(benchmark::State& state) {
  echo_round_trips(state, fixture().proxy_port, fmt::format("/ws?token={}", fixture().token));
}

BENCHMARK(BM_GatewayEchoDirect);
BENCHMARK(BM_GatewayEchoThroughRelay);

}  // namespace
}  // namespace mossling
