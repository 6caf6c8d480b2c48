#include "proxy/pairing_limit.hpp"

#include <arpa/inet.h>

#include <array>

#include <fmt/format.h>

#include "core/timing.hpp"
#include "proxy/proxy_http.hpp"

namespace mossling {
namespace {

// Buckets kept at most; beyond that, clients never seen before share one.
constexpr std::size_t kMaxBuckets = 4096;
constexpr std::string_view kOverflowKey = "overflow";

// The address as the bucket names it: IPv4 as written, IPv6 by its /64
// network. Nothing when `text` is no address.
std::optional<std::string> client_address_key(std::string_view text) {
  const std::string address(text);
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return std::nullopt;
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  std::array<char, INET6_ADDRSTRLEN> out{};
  ::inet_ntop(AF_INET6, bytes.data(), out.data(), out.size());
  return fmt::format("{}/64", out.data());
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

PairingClient pairing_client_of(const ProxyRequest& request) {
  if (!request.peer_is_loopback) {
    const std::string key = client_address_key(request.peer_address).value_or(request.peer_address);
    return {key, key, kPairingFailureLimit};
  }
  if (request.forwarded_client) {
    if (std::optional<std::string> key = client_address_key(trimmed(*request.forwarded_client))) {
      return {fmt::format("tunnel {}", *key), fmt::format("{} (through the tunnel)", *key),
              kPairingFailureLimit};
    }
  }
  return {"tunnel", "the tunnel", kSharedTunnelFailureLimit};
}

PairingLimiter::Bucket& PairingLimiter::bucket(const std::string& key) {
  if (auto it = buckets_.find(key); it != buckets_.end()) return it->second;
  if (buckets_.size() >= kMaxBuckets) {
    const auto now = Clock::now();
    std::erase_if(buckets_, [&](const auto& entry) {
      const Bucket& b = entry.second;
      return b.in_flight == 0 && now >= b.window_start + timing().pairing_failure_window;
    });
    if (buckets_.size() >= kMaxBuckets) return buckets_[std::string(kOverflowKey)];
  }
  return buckets_[key];
}

void PairingLimiter::roll_window(Bucket& b, Clock::time_point now) const {
  if (now < b.window_start + timing().pairing_failure_window) return;
  b.failures = 0;
  b.refusal_logged = false;
}

std::optional<PairingLimiter::Refusal> PairingLimiter::begin(const PairingClient& client,
                                                             Clock::time_point now) {
  std::lock_guard guard(lock_);
  Bucket& b = bucket(client.key);
  roll_window(b, now);
  if (b.failures + b.in_flight < client.limit) {
    ++b.in_flight;
    return std::nullopt;
  }
  const auto left = b.window_start + timing().pairing_failure_window - now;
  auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
  if (seconds < std::chrono::seconds(1)) seconds = std::chrono::seconds(1);
  const bool first = !b.refusal_logged;
  b.refusal_logged = true;
  return Refusal{seconds, first};
}

void PairingLimiter::finish(const PairingClient& client, bool failed, Clock::time_point now) {
  std::lock_guard guard(lock_);
  // The bucket begin() counted in: the client's own, or the shared one when
  // there was no room (a bucket with an attempt under way is never pruned).
  auto it = buckets_.find(client.key);
  if (it == buckets_.end()) it = buckets_.find(std::string(kOverflowKey));
  if (it == buckets_.end()) return;
  Bucket& b = it->second;
  if (b.in_flight > 0) --b.in_flight;
  if (!failed) return;
  roll_window(b, now);
  // The window opens with its first failure.
  if (b.failures == 0) b.window_start = now;
  ++b.failures;
}

}  // namespace mossling
