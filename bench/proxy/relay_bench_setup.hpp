// The stand-in gateway in its raw mode (it echoes every message) on a free
// port of a private HOME, and a proxy server in front of it with paired
// devices enough for a hundred relays (a device holds 32 at most): what the
// relay benches measure against each other.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_routes.hpp"
#include "proxy/proxy_server.hpp"
#include "support/loopback.hpp"

namespace mossling {

struct RelayBenchSetup {
  std::filesystem::path root;
  std::uint16_t gateway_port = test::free_loopback_port();
  std::uint16_t proxy_port = test::free_loopback_port();
  std::unique_ptr<ChildProcess> gateway;
  std::shared_ptr<ProxyServerTask> proxy;
  std::vector<std::string> tokens = {random_uuid_hex(), random_uuid_hex(), random_uuid_hex(), random_uuid_hex()};
  const std::string& token = tokens.front();

  // The relay target of the `client`th client, its devices taken in turn.
  std::string target(int client) const {
    return fmt::format("/ws?token={}", tokens[static_cast<std::size_t>(client) % tokens.size()]);
  }

  RelayBenchSetup() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/mossling-bench-relay-XXXXXX";
    root = ::mkdtemp(pattern);
    const fs::path home = root / "home";
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(tidewell_config_path(home.string()).parent_path());
    std::ofstream(tidewell_config_path(home.string())) << fmt::format(R"({{"gateway":{{"port":{}}}}})", gateway_port);
    SpawnOptions o;
    o.argv = {TIDEWELL_BIN, "gateway"};
    o.stdout_mode = Stdio::null;
    o.stderr_mode = Stdio::null;
    o.env = {{"TIDEWELL_FAKE_WS_RAW", "1"}, {"TIDEWELL_FAKE_LOG", "none"}};
    gateway = std::make_unique<ChildProcess>(ChildProcess::spawn(o).value());
    proxy = start_proxy(gateway_port, proxy_port, nullptr);
    {
      std::unique_lock guard(proxy->router_state()->tokens_lock);
      for (const std::string& device : tokens) {
        proxy->router_state()->tokens.push_back({device, "bench", unix_seconds(now())});
      }
    }
    for (int i = 0; i < 200 && !loopback_port_accepts(gateway_port, std::chrono::milliseconds(100)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    (void)proxy->wait_listening();
  }
  ~RelayBenchSetup() {
    proxy->abort();
    (void)gateway->kill(SIGKILL);
    (void)gateway->wait();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  RelayBenchSetup(const RelayBenchSetup&) = delete;
  RelayBenchSetup& operator=(const RelayBenchSetup&) = delete;
};

}  // namespace mossling
