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

#include "proxy/relay_bench_setup.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

RelayBenchSetup& fixture() {
  static RelayBenchSetup f;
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
