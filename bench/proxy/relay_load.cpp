// The WebSocket relay under load: clients that each send a 64-byte message
// and wait for its echo, over and over, against the stand-in gateway (raw
// mode, which echoes) directly and through the proxy's /ws, in the same run,
// with one client and with a hundred (driven by as many threads as the
// machine has). Direct and relayed runs take turns, round after round; each
// figure is the median of its rounds.
// Goals: the relay adds at most 0.2 ms to the median round trip with one
// client and 0.5 ms with a hundred, and with a hundred carries at least half
// the messages per second of direct connections. One client waits for each
// echo, so its rate is only the inverse of its round trip: shown, not judged.
//   relay_load [seconds per run] [rounds]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "relay_bench_setup.hpp"

namespace mossling {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct RunResult {
  double median_ms = 0;
  double p99_ms = 0;
  double per_second = 0;
};

// One client: sends a message, waits for its echo, notes the round trip,
// and again, until the run ends.
class EchoClient : public std::enable_shared_from_this<EchoClient> {
 public:
  EchoClient(asio::io_context& io, std::uint16_t port, const std::string& target) : ws_(io) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    ws_.handshake("127.0.0.1", target);
    samples_.reserve(400'000);
  }
  void start(Clock::time_point deadline) {
    deadline_ = deadline;
    send();
  }
  const std::vector<float>& samples() const { return samples_; }
  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

 private:
  void send() {
    sent_ = Clock::now();
    if (sent_ >= deadline_) return;
    ws_.async_write(asio::buffer(message_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->ws_.async_read(self->buffer_, [self](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->buffer_.consume(self->buffer_.size());
        self->samples_.push_back(std::chrono::duration<float, std::micro>(Clock::now() - self->sent_).count());
        self->send();
      });
    });
  }

  websocket::stream<tcp::socket> ws_;
  const std::string message_ = std::string(64, 'm');
  beast::flat_buffer buffer_;
  std::vector<float> samples_;
  Clock::time_point sent_;
  Clock::time_point deadline_;
};

// `clients` clients echoing for `seconds` against port/target (the cth
// client's), spread over one thread per hardware thread, each with its own
// clients.
RunResult run(std::uint16_t port, const std::function<std::string(int)>& target, int clients, double seconds) {
  const int kThreads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int t = 0; t < kThreads; ++t) contexts.push_back(std::make_unique<asio::io_context>(1));
  std::vector<std::shared_ptr<EchoClient>> all_clients;
  for (int c = 0; c < clients; ++c) {
    all_clients.push_back(
        std::make_shared<EchoClient>(*contexts[static_cast<std::size_t>(c % kThreads)], port, target(c)));
  }
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (auto& client : all_clients) client->start(deadline);
  std::vector<std::thread> threads;
  for (auto& io : contexts) threads.emplace_back([&io] { io->run(); });
  for (std::thread& t : threads) t.join();
  std::vector<float> all;
  for (const auto& client : all_clients) {
    all.insert(all.end(), client->samples().begin(), client->samples().end());
    client->close();
  }
  if (all.empty()) return {};
  std::sort(all.begin(), all.end());
  return {all[all.size() / 2] / 1000.0, all[all.size() * 99 / 100] / 1000.0, static_cast<double>(all.size()) / seconds};
}

// Figures from a loaded machine are no measure of the relay: say how busy it was.
void print_load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one_minute;
  if (!(loadavg >> one_minute)) one_minute = "unknown";
  std::printf("load average (1 min): %s on %u cores\n", one_minute.c_str(), std::thread::hardware_concurrency());
  std::fflush(stdout);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace
}  // namespace mossling

int main(int argc, char** argv) {
  using namespace mossling;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::signal(SIGPIPE, SIG_IGN);
  print_load_average();
  RelayBenchSetup setup;
  const auto gateway_target = [](int) { return std::string("/"); };
  const auto relay_target = [&setup](int client) { return setup.target(client); };
  bool met = true;
  for (const auto& [clients, goal_ms] : {std::pair{1, 0.2}, std::pair{100, 0.5}}) {
    std::vector<double> direct_ms, relay_ms, direct_rate, relay_rate;
    for (int round = 0; round < rounds; ++round) {
      const RunResult direct = run(setup.gateway_port, gateway_target, clients, seconds);
      const RunResult relayed = run(setup.proxy_port, relay_target, clients, seconds);
      std::fprintf(stderr, "round %d, %d client(s): direct %.3f ms (p99 %.3f) %.0f/s, relay %.3f ms (p99 %.3f) %.0f/s\n",
                   round + 1, clients, direct.median_ms, direct.p99_ms, direct.per_second, relayed.median_ms,
                   relayed.p99_ms, relayed.per_second);
      direct_ms.push_back(direct.median_ms);
      relay_ms.push_back(relayed.median_ms);
      direct_rate.push_back(direct.per_second);
      relay_rate.push_back(relayed.per_second);
    }
    const double added = median(relay_ms) - median(direct_ms);
    const double share = median(relay_rate) / median(direct_rate);
    const bool latency_met = added <= goal_ms;
    const bool rate_judged = clients > 1;
    const bool rate_met = !rate_judged || share >= 0.5;
    met = met && latency_met && rate_met;
    std::printf("%3d client(s): median round trip direct %.3f ms, relay %.3f ms, added %.3f ms (goal: at most %.1f) %s\n",
                clients, median(direct_ms), median(relay_ms), added, goal_ms, latency_met ? "met" : "NOT MET");
    std::printf("%3d client(s): messages/s direct %.0f, relay %.0f, relay/direct %.2f%s\n", clients,
                median(direct_rate), median(relay_rate), share,
                rate_judged ? (rate_met ? " (goal: at least 0.5) met" : " (goal: at least 0.5) NOT MET") : "");
  }
  return met ? 0 : 1;
}
