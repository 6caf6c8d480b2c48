#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace mossling::test {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

namespace {

// The lowest port the kernel hands out to outgoing connections: a port a test
// takes from that range may meanwhile become the local end of another test's
// connection (the gateway restarted on it then finds it in use).
int ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(in >> low)) return 0;
  return low;
}

bool bindable(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint16_t free_loopback_port() {
  // Below the outgoing range, from a place of this process's own, so that
  // tests running side by side seldom try the same port.
  constexpr int kSpan = 12000;
  const int low = ephemeral_low();
  if (low > kSpan + 1024) {
    thread_local std::mt19937 pick{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    const int first = low - kSpan + static_cast<int>(pick() % kSpan);
    for (int i = 0; i < 200; ++i) {
      const auto port = static_cast<std::uint16_t>(low - kSpan + (first - (low - kSpan) + i * 97) % kSpan);
      if (bindable(port)) return port;
    }
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace mossling::test
