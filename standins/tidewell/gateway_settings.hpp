#pragma once
// The gateway's own view of tidewell.json, re-read on every request so tests
// can flip the switch, the token or the password without a restart.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell_standin {

inline constexpr std::uint16_t kDefaultGatewayPort = 18789;

struct GatewaySettings {
  std::uint16_t port = kDefaultGatewayPort;
  std::optional<std::string> secret;  // token or password a client must present
  bool responses_enabled = false;
};

// Never fails: a missing or broken file gives the defaults (the environment's
// TIDEWELL_GATEWAY_TOKEN / TIDEWELL_GATEWAY_PASSWORD still apply).
GatewaySettings read_gateway_settings(const std::filesystem::path& home);

// Compares without an early exit, so timing does not tell how much matched.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace tidewell_standin
