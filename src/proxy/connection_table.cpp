/*
 * Counts live connections against a cap and a share per client, and picks the longest stalled one
 * to evict when either is full. A connection records its own state in atomics without the table's
 * lock; the table reads them under the lock and claims a victim by compare-exchange, so both sides
 * may act at once. A Slot from admit() counts until it is destroyed, and counts for a client only
 * after track() and then join_client(). Evictions run after the lock is released.
 */
#include "proxy/connection_table.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace mossling {
namespace {

constexpr std::uint64_t kDescriptorReserve = 64;
constexpr std::size_t kMinCap = 16;
constexpr std::size_t kMaxCap = 10'000;

std::int64_t ticks_now() {
  // Never 0, which means "busy".
  return std::max<std::int64_t>(1, std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

// Retries until the value is stored or kChosen is seen: a connection already picked for eviction
// must not become a candidate again.
void TrackedConnection::stall_since(std::int64_t since) {
  std::int64_t current = stalled_since_.load();
  while (current != kChosen && !stalled_since_.compare_exchange_weak(current, since)) {
  }
}

void TrackedConnection::wait_for_head() {
  // Only a connection waiting for a head is idle, which is what stop() evicts.
  idle_.store(true);
  stall_since(ticks_now());
}

void TrackedConnection::wait_for_body() {
  idle_.store(false);
  // Still the same request: it has been waited for since its head was.
  std::int64_t current = stalled_since_.load();
  // Writes only over 0. If the head was awaited from tick 100 and the body from 900, the stall
  // still dates from 100, and a kChosen mark stays too.
  while (current == 0 && !stalled_since_.compare_exchange_weak(current, ticks_now())) {
  }
}

void TrackedConnection::wait_for_reader() {
  idle_.store(false);
  stall_since(ticks_now());
}

void TrackedConnection::set_busy() {
  idle_.store(false);
  stall_since(0);
}

// Stored in steady clock ticks like ticks_now(), with 0 for no deadline; end_overdue() acts on it.
void TrackedConnection::set_deadline(std::chrono::milliseconds limit) {
  deadline_.store(ticks_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit).count());
}

void TrackedConnection::clear_deadline() { deadline_.store(0); }

std::size_t connection_cap_for(std::uint64_t descriptor_limit) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (descriptor_limit <= kDescriptorReserve) return kMinCap;
  // A limit of 1024 gives (1024 - 64) / 3 = 320; a limit of 100 gives 12, raised to 16.
  const std::uint64_t share = (descriptor_limit - kDescriptorReserve) / 3;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, kMinCap, kMaxCap));
}

std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxCap;
  return connection_cap_for(limit.rlim_cur);
}

std::size_t ConnectionTable::client_limit(bool shared) const {
  // With a cap of 320 the shared bucket may hold 80 and a single client 40; with a cap of 16 the
  // floors of 8 and 4 apply.
  return shared ? std::max<std::size_t>(8, cap_ / 4) : std::max<std::size_t>(4, cap_ / 8);
}

ConnectionTable::Slot::Slot(std::shared_ptr<ConnectionTable> table) : table_(std::move(table)) {}

ConnectionTable::Slot::~Slot() { table_->release(*this); }

void ConnectionTable::Slot::track(std::weak_ptr<TrackedConnection> connection) {
  std::lock_guard guard(table_->lock_);
  // A second call swaps the connection inside the same entry, so its client count carries over.
  if (tracked_) {
    entry_->connection = std::move(connection);
    return;
  }
  entry_ = table_->connections_.insert(table_->connections_.end(), Entry{std::move(connection), {}});
  tracked_ = true;
}

bool ConnectionTable::Slot::join_client(const std::string& client, bool shared) {
  ConnectionTable& table = *table_;
  std::vector<std::shared_ptr<TrackedConnection>> alive;  // let go after the lock, as in make_room
  std::shared_ptr<TrackedConnection> victim;
  {
    std::lock_guard guard(table.lock_);
    if (!tracked_ || entry_->client == client) return true;
    // The old client's count goes first, so when the new client has no room and false is returned,
    // this connection counts for neither.
    table.uncount(*entry_);
    const auto counted = table.client_counts_.find(client);
    if (counted != table.client_counts_.end() && counted->second >= table.client_limit(shared)) {
      std::list<Entry>::iterator chosen;
      victim = table.choose_stalled(&client, alive, &chosen);
      if (!victim) return false;
      // The victim's place passes on at once, before its slot ends. Its client name is emptied, so
      // the later release does not count it down twice.
      table.uncount(*chosen);
    }
    entry_->client = client;
    ++table.client_counts_[client];
  }
  if (victim) victim->evict();
  return true;
}

// The connection stays listed and live; only its client's share is given back.
void ConnectionTable::Slot::leave_client() {
  std::lock_guard guard(table_->lock_);
  if (tracked_) table_->uncount(*entry_);
}

// Call with lock_ held. Repeating it is harmless, since an entry without a client is skipped, and
// a client whose count reaches 0 leaves the map.
void ConnectionTable::uncount(Entry& entry) {
  if (entry.client.empty()) return;
  auto it = client_counts_.find(entry.client);
  if (it != client_counts_.end() && --it->second == 0) client_counts_.erase(it);
  entry.client.clear();
}

// Does not look at the cap: make_room() does that.
std::shared_ptr<ConnectionTable::Slot> ConnectionTable::admit() {
  {
    std::lock_guard guard(lock_);
    ++live_;
  }
  return std::make_shared<Slot>(shared_from_this());
}

void ConnectionTable::release(Slot& slot) {
  std::lock_guard guard(lock_);
  if (slot.tracked_) {
    uncount(*slot.entry_);
    connections_.erase(slot.entry_);
  }
  --live_;
}

// Call with lock_ held; a null `client` means every connection. `alive` receives each reference
// taken here, stalled or not, for the caller to drop after unlocking.
std::shared_ptr<TrackedConnection> ConnectionTable::choose_stalled(
    const std::string* client, std::vector<std::shared_ptr<TrackedConnection>>& alive,
    std::list<Entry>::iterator* chosen) {
  struct Candidate {
    std::shared_ptr<TrackedConnection> connection;
    std::list<Entry>::iterator entry;
  };
  std::vector<Candidate> candidates;
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (client && it->client != *client) continue;
    if (auto connection = it->connection.lock()) {
      alive.push_back(connection);
      candidates.push_back({std::move(connection), it});
    }
  }
  // Chosen once: it no longer counts as stalled, whoever comes next. A
  // connection that moved on meanwhile is passed over for the next.
  while (true) {
    std::int64_t oldest = 0;
    const Candidate* victim = nullptr;
    for (const Candidate& candidate : candidates) {
      const std::int64_t since = candidate.connection->stalled_since_.load();
      if (since > 0 && (oldest == 0 || since < oldest)) {
        oldest = since;
        victim = &candidate;
      }
    }
    if (!victim) return nullptr;
    // Succeeds only if the stall time is still the one read. With stalls at 50 and 70, if the
    // first turns busy before this line, the next round takes 70.
    if (victim->connection->stalled_since_.compare_exchange_strong(oldest, TrackedConnection::kChosen)) {
      if (chosen) *chosen = victim->entry;
      return victim->connection;
    }
  }
}

bool ConnectionTable::make_room() {
  // Let go only after the lock: the last reference to a connection may be
  // one of these, and its end releases its slot, which takes the lock.
  std::vector<std::shared_ptr<TrackedConnection>> alive;
  std::shared_ptr<TrackedConnection> victim;
  {
    std::lock_guard guard(lock_);
    if (live_ < cap_) return true;
    victim = choose_stalled(nullptr, alive, nullptr);
    if (!victim) return false;
  }
  // The victim still counts in live_ until its slot is released, so the total may pass the cap for
  // a while.
  victim->evict();
  return true;
}

bool ConnectionTable::begin_busy_answer() {
  std::size_t current = busy_answers_.load();
  // A failed exchange reloads `current`, so the loop ends either with a place taken or with the
  // maximum reached. Each true answer needs one end_busy_answer().
  while (current < kMaxBusyAnswers && !busy_answers_.compare_exchange_weak(current, current + 1)) {
  }
  return current < kMaxBusyAnswers;
}

void ConnectionTable::end_busy_answer() { --busy_answers_; }

void ConnectionTable::end_overdue() {
  std::vector<std::shared_ptr<TrackedConnection>> alive;  // let go after the lock, as above
  std::vector<std::shared_ptr<TrackedConnection>> overdue;
  const std::int64_t now = ticks_now();
  {
    std::lock_guard guard(lock_);
    for (const Entry& entry : connections_) {
      auto connection = entry.connection.lock();
      if (!connection) continue;
      std::int64_t deadline = connection->deadline_.load();
      // Swapping in 0 makes a deadline fire once; if the connection changed or cleared it
      // meanwhile, the exchange fails and it is spared.
      if (deadline != 0 && deadline <= now && connection->deadline_.compare_exchange_strong(deadline, 0)) {
        overdue.push_back(connection);
      }
      alive.push_back(std::move(connection));
    }
  }
  for (const auto& connection : overdue) connection->evict();
}

void ConnectionTable::stop() {
  stopped_ = true;
  std::vector<std::shared_ptr<TrackedConnection>> alive;  // let go after the lock, as above
  std::vector<std::shared_ptr<TrackedConnection>> waiting;
  {
    std::lock_guard guard(lock_);
    for (const Entry& entry : connections_) {
      auto connection = entry.connection.lock();
      if (!connection) continue;
      // Taking the flag keeps a repeated stop() from evicting the same wait twice; connections
      // that are not idle are left to go on.
      if (connection->idle_.exchange(false)) waiting.push_back(connection);
      alive.push_back(std::move(connection));
    }
  }
  for (const auto& connection : waiting) connection->evict();
}

std::size_t ConnectionTable::live() const {
  std::lock_guard guard(lock_);
  return live_;
}

}  // namespace mossling
