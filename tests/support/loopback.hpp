#pragma once
// Loopback addresses for tests that listen or connect themselves.
#include <netinet/in.h>

#include <cstdint>

namespace mossling::test {

// 127.0.0.1:port.
sockaddr_in loopback(std::uint16_t port);

// A port nothing listens on right now.
std::uint16_t free_loopback_port();

}  // namespace mossling::test
