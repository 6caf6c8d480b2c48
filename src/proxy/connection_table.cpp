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

void TrackedConnection::stall_since(std::int64_t since) {
  std::int64_t current = stalled_since_.load();
  while (current != kChosen && !stalled_since_.compare_exchange_weak(current, since)) {
  }
}

void TrackedConnection::wait_for_head() {
  idle_.store(true);
  stall_since(ticks_now());
}

void TrackedConnection::wait_for_body() {
  idle_.store(false);
  // Still the same request: it has been waited for since its head was.
  std::int64_t current = stalled_since_.load();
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

void TrackedConnection::set_deadline(std::chrono::milliseconds limit) {
  deadline_.store(ticks_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit).count());
}

void TrackedConnection::clear_deadline() { deadline_.store(0); }

std::size_t connection_cap_for(std::uint64_t descriptor_limit) {
  if (descriptor_limit <= kDescriptorReserve) return kMinCap;
  const std::uint64_t share = (descriptor_limit - kDescriptorReserve) / 3;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, kMinCap, kMaxCap));
}

std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxCap;
  return connection_cap_for(limit.rlim_cur);
}

ConnectionTable::Slot::Slot(std::shared_ptr<ConnectionTable> table) : table_(std::move(table)) {}

ConnectionTable::Slot::~Slot() { table_->release(*this); }

void ConnectionTable::Slot::track(std::weak_ptr<TrackedConnection> connection) {
  std::lock_guard guard(table_->lock_);
  if (tracked_) {
    *entry_ = std::move(connection);
    return;
  }
  entry_ = table_->connections_.insert(table_->connections_.end(), std::move(connection));
  tracked_ = true;
}

std::shared_ptr<ConnectionTable::Slot> ConnectionTable::admit() {
  {
    std::lock_guard guard(lock_);
    ++live_;
  }
  return std::make_shared<Slot>(shared_from_this());
}

void ConnectionTable::release(Slot& slot) {
  std::function<void()> resume;
  {
    std::lock_guard guard(lock_);
    if (slot.tracked_) connections_.erase(slot.entry_);
    --live_;
    resume = std::exchange(resume_, nullptr);
  }
  if (resume) resume();
}

bool ConnectionTable::make_room() {
  // Let go only after the lock: the last reference to a connection may be
  // one of these, and its end releases its slot, which takes the lock.
  std::vector<std::shared_ptr<TrackedConnection>> alive;
  std::shared_ptr<TrackedConnection> victim;
  {
    std::lock_guard guard(lock_);
    if (live_ < cap_) return true;
    alive.reserve(connections_.size());
    for (const auto& weak : connections_) {
      if (auto connection = weak.lock()) alive.push_back(std::move(connection));
    }
    // Chosen once: it no longer counts as stalled, whoever comes next. A
    // connection that moved on meanwhile is passed over for the next.
    while (true) {
      std::int64_t oldest = 0;
      victim.reset();
      for (const auto& connection : alive) {
        const std::int64_t since = connection->stalled_since_.load();
        if (since > 0 && (oldest == 0 || since < oldest)) {
          oldest = since;
          victim = connection;
        }
      }
      if (!victim) return false;
      if (victim->stalled_since_.compare_exchange_strong(oldest, TrackedConnection::kChosen)) break;
    }
  }
  victim->evict();
  return true;
}

void ConnectionTable::when_room(std::function<void()> resume) {
  {
    std::lock_guard guard(lock_);
    if (live_ >= cap_) {
      resume_ = std::move(resume);
      return;
    }
  }
  resume();
}

void ConnectionTable::end_overdue() {
  std::vector<std::shared_ptr<TrackedConnection>> alive;  // let go after the lock, as above
  std::vector<std::shared_ptr<TrackedConnection>> overdue;
  const std::int64_t now = ticks_now();
  {
    std::lock_guard guard(lock_);
    for (const auto& weak : connections_) {
      auto connection = weak.lock();
      if (!connection) continue;
      std::int64_t deadline = connection->deadline_.load();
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
    for (const auto& weak : connections_) {
      auto connection = weak.lock();
      if (!connection) continue;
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
