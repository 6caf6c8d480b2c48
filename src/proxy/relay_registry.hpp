#pragma once
// The WebSocket relays one server instance carries. A relay holds a
// connection for as long as it lives, so they are bounded: a pairing token
// holds at most kRelaysPerToken of them and all together at most the
// instance's relay cap (half its connections), so a device that opens
// relays and leaves them silent, or pairs again for more tokens, never
// takes the room that requests need. A relay is ended when its server
// instance stops and when the token it was opened with is revoked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mossling {

inline constexpr std::size_t kRelaysPerToken = 32;

// A running WebSocket relay, as its server instance sees it.
class RelayHandle {
 public:
  virtual ~RelayHandle() = default;
  // Ends the relay: both connections are closed. Any thread.
  virtual void close() = 0;
};

class RelayRegistry;

// What a relay's token gives it: the owner epoch the token was accepted in,
// and the last second (since the epoch) at which it is still accepted.
struct RelayAccess {
  std::uint64_t owner_epoch = 0;
  std::uint64_t until = 0;
};

// One relay's place: held from the 101 until the relay has ended.
class RelayLease {
 public:
  ~RelayLease();
  RelayLease(const RelayLease&) = delete;
  RelayLease& operator=(const RelayLease&) = delete;
  // The relay that holds the place, to be ended with its server instance or
  // its token; ended at once when either happened already.
  void attach(const std::shared_ptr<RelayHandle>& relay);

 private:
  friend class RelayRegistry;
  RelayLease(std::shared_ptr<RelayRegistry> registry, std::string token, const RelayAccess& access);
  std::shared_ptr<RelayRegistry> registry_;
  std::string token_;
  RelayAccess access_;
  std::weak_ptr<RelayHandle> relay_;
};

enum class RelayRefusal { too_many_for_token, too_many };

class RelayRegistry : public std::enable_shared_from_this<RelayRegistry> {
 public:
  // A registry whose relays revocations reach (every one does).
  static std::shared_ptr<RelayRegistry> create(std::size_t cap);

  struct Reservation {
    std::shared_ptr<RelayLease> lease;  // nothing when refused
    RelayRefusal refusal = RelayRefusal::too_many;
  };
  // A place for one more relay of `token`, accepted as `access` says.
  Reservation reserve(std::string_view token, const RelayAccess& access);

  // The server instance stopped: every relay ends, and those attached
  // later end at once.
  void close_all();
  // The tokens of owner epochs before `owner_epoch` were revoked: their
  // relays end. Every registry's, through revoke_pairing_tokens().
  static void close_revoked(std::uint64_t owner_epoch);
  // Relays whose token is no longer accepted at `now_seconds` end: access
  // lasts as long as the token that gave it, not as long as the connection.
  void close_expired(std::uint64_t now_seconds);

  std::size_t live() const;

 private:
  friend class RelayLease;
  explicit RelayRegistry(std::size_t cap) : cap_(cap) {}
  void release(const RelayLease& lease);
  void close_before(std::uint64_t owner_epoch);
  void close_where(const std::function<bool(const RelayAccess&)>& ends);

  const std::size_t cap_;
  mutable std::mutex lock_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, std::size_t> per_token_;
  struct Attached {
    RelayAccess access;
    std::weak_ptr<RelayHandle> relay;
  };
  std::list<Attached> attached_;
  bool closed_ = false;
};

}  // namespace mossling
