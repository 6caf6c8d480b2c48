// A proxy server in a process of its own with a low descriptor limit, for
// the tests that fill it with connections, holding the pairing tokens given
// (each of a named device):
//   proxy_limited_server <port> <gateway port> <descriptor limit> [token...]
// Prints "listening" once it serves and runs until killed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "proxy/proxy_server.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: proxy_limited_server <port> <gateway port> <descriptor limit> [token...]\n");
    return 2;
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::strtoul(argv[3], nullptr, 10);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::perror("setrlimit");
    return 1;
  }
  auto server = mossling::start_proxy(static_cast<std::uint16_t>(std::atoi(argv[2])),
                                      static_cast<std::uint16_t>(std::atoi(argv[1])),
                                      [](const std::string& error) { std::fprintf(stderr, "%s\n", error.c_str()); });
  if (std::optional<std::string> error = server->wait_listening()) return 1;
  {
    mossling::ProxyRouterState& router = *server->router_state();
    std::unique_lock guard(router.tokens_lock);
    for (int i = 4; i < argc; ++i) router.tokens.push_back({argv[i], "device", mossling::unix_seconds(mossling::now())});
  }
  std::printf("listening\n");
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
