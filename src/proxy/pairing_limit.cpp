#include "proxy/pairing_limit.hpp"

#include "core/timing.hpp"
#include "proxy/client_origin.hpp"

namespace mossling {
namespace {

// Buckets kept at most; beyond that, clients never seen before share one.
constexpr std::size_t kMaxBuckets = 4096;
constexpr std::string_view kOverflowKey = "overflow";

}  // namespace

PairingClient pairing_client_of(const ProxyRequest& request) {
  ClientOrigin origin = client_origin_of(request);
  return {std::move(origin.key), std::move(origin.description),
          origin.shared ? kSharedTunnelFailureLimit : kPairingFailureLimit};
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
