#pragma once
// Failed pairings are counted per client: after `limit` failures in one
// window (a minute) the client's pairing requests are refused until that
// window ends, without asking the account service or writing a log line.
// Requests that are still being checked count as failures until they end,
// so guesses sent all at once are held to the limit too.
//
// Clients are told apart as client_origin.hpp says; the tunnel's shared
// bucket has a limit of its own.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace mossling {

struct ProxyRequest;

struct PairingClient {
  std::string key;          // the bucket
  std::string description;  // for the log line
  std::size_t limit = 0;    // failures per window
};

inline constexpr std::size_t kPairingFailureLimit = 10;
inline constexpr std::size_t kSharedTunnelFailureLimit = 30;

PairingClient pairing_client_of(const ProxyRequest& request);

class PairingLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Refusal {
    std::chrono::seconds retry_after;  // until the window ends, at least 1 s
    bool first_in_window;              // the one refusal of the window to log
  };

  // Nothing when the attempt may go ahead (finish() must follow), else the
  // refusal.
  std::optional<Refusal> begin(const PairingClient& client, Clock::time_point now);
  void finish(const PairingClient& client, bool failed, Clock::time_point now);

 private:
  struct Bucket {
    Clock::time_point window_start{};
    std::size_t failures = 0;
    std::size_t in_flight = 0;
    bool refusal_logged = false;
  };

  Bucket& bucket(const std::string& key);
  void roll_window(Bucket& b, Clock::time_point now) const;

  std::mutex lock_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace mossling
