#pragma once
// The state of one running proxy server instance: the pairing tokens it has
// issued and the gateway port it relays to, plus the token check that guards
// every route except health and pairing. Nothing here touches the network.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "proxy/pairing_limit.hpp"
#include "proxy/relay_registry.hpp"

namespace mossling {

// The port paired devices reach the proxy on.
inline constexpr std::uint16_t kProxyPort = 18800;

// A pairing token without a device name lives five minutes, one with a name
// (even an empty one) thirty days.
inline constexpr std::uint64_t kShortTokenLifetimeSeconds = 300;
inline constexpr std::uint64_t kDeviceTokenLifetimeSeconds = 2'592'000;

// MOSSLING_PROXY_PORT when it holds a port from 1 to 65535, else kProxyPort.
// Lets tests and a second copy of the program listen elsewhere.
std::uint16_t proxy_port_setting();

// Tokens are issued on behalf of the account signed in on this desktop; when
// that account changes or signs out, every token issued before is revoked,
// in every server instance, by moving on to the next owner epoch, and the
// relays opened with them end.
std::uint64_t pairing_owner_epoch();
void revoke_pairing_tokens();

struct PairingToken {
  std::string token;
  std::optional<std::string> device_name;
  std::uint64_t issued_at = 0;  // whole seconds since the epoch
  // The owner epoch it was issued in; valid only while that epoch lasts.
  std::uint64_t owner_epoch = pairing_owner_epoch();
};

// Created afresh for every server instance, so a stopped server forgets its
// paired devices. Entries are only ever appended.
struct ProxyRouterState {
  ProxyRouterState(std::uint16_t gateway, std::size_t relay_cap)
      : gateway_port(gateway), relays(RelayRegistry::create(relay_cap)) {}

  mutable std::shared_mutex tokens_lock;
  std::vector<PairingToken> tokens;
  const std::uint16_t gateway_port;
  // Failed pairings per client.
  PairingLimiter pairing_limiter;
  // The relays this instance carries, so that stopping it, or revoking
  // their tokens, withdraws the access they give.
  const std::shared_ptr<RelayRegistry> relays;
};

// Whole seconds since the epoch of `t`, 0 before the epoch.
std::uint64_t unix_seconds(SystemTime t);

// The token a request presents: the rest of the first Authorization header
// after exactly "Bearer " (when that header holds only printable ASCII and
// tabs), else the value of the first "token=" piece of the query string, as
// written. Nothing when neither gives one. The HTTP reader drops blanks at
// the end of a header value, so a header of "Bearer " arrives as "Bearer":
// an empty token, and the query is not looked at.
std::optional<std::string> presented_token(const std::optional<std::string>& authorization,
                                           std::string_view target);

// The last second at which `token` is still accepted, when some entry of
// `owner_epoch` holds exactly it and is not older than its lifetime at
// `now_seconds`; the latest such second of all those entries. Every entry is
// compared in constant time.
std::optional<std::uint64_t> token_accepted_until(const std::vector<PairingToken>& table, std::string_view token,
                                                  std::uint64_t now_seconds, std::uint64_t owner_epoch);

// Whether token_accepted_until gives a second.
bool token_accepted(const std::vector<PairingToken>& table, std::string_view token,
                    std::uint64_t now_seconds, std::uint64_t owner_epoch);

}  // namespace mossling
