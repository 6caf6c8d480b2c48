#pragma once
// Small blocking client for the stand-in's own loopback checks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tidewell_standin {

struct HealthAnswer {
  bool answered = false;  // a response arrived
  int status = 0;
  std::string error;      // "connect ECONNREFUSED 127.0.0.1:18789", "timeout after 5000ms", ...
  long long duration_ms = 0;
};

HealthAnswer get_health(std::uint16_t port, const std::optional<std::string>& bearer,
                        std::chrono::milliseconds limit);

// Whether something accepts a TCP connection on 127.0.0.1:<port>.
bool port_accepts(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace tidewell_standin
