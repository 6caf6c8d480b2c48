#pragma once
// The connections of one proxy server instance and their cap. Descriptors
// are finite (256 by default for a desktop program on macOS), so the server
// holds at most a share of them; when it is full, the connection that has
// waited longest for a request (an idle one, or one that has sent only part
// of its head) makes room for the new one. A connection busy with a request
// or carrying a relay is never ended for room: when every connection is busy
// the server takes no more until one ends. No Asio here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace mossling {

// A connection as the table sees it.
class TrackedConnection {
 public:
  virtual ~TrackedConnection() = default;
  // Ends the connection at once; any thread.
  virtual void evict() = 0;

  // Marks the connection waiting for a request head (idle) or busy.
  void set_waiting(bool waiting);
  // The connection is ended (evict()) once `limit` from now has passed,
  // unless the deadline is set again or cleared before. Checked by the
  // table's end_overdue(), a fraction of a second late at most: one check
  // for all connections costs less than a timer for each.
  void set_deadline(std::chrono::milliseconds limit);
  void clear_deadline();

 private:
  friend class ConnectionTable;
  // When it began to wait (steady-clock ticks); 0 while busy or once chosen
  // to make room.
  std::atomic<std::int64_t> waiting_since_{0};
  // Steady-clock ticks; 0 for none.
  std::atomic<std::int64_t> deadline_{0};
};

// The cap for a process allowed `descriptor_limit` open descriptors: a third
// of what is left after a reserve for the rest of the program (a relay holds
// two descriptors, and eviction may briefly overshoot), within 16 to 10,000.
std::size_t connection_cap_for(std::uint64_t descriptor_limit);
// The same for this process's current limit.
std::size_t connection_cap();

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // A connection's place in the table: counted while it lives (it moves
  // with the connection into its relay).
  class Slot {
   public:
    explicit Slot(std::shared_ptr<ConnectionTable> table);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // The connection that may be asked to make room.
    void track(std::weak_ptr<TrackedConnection> connection);

   private:
    friend class ConnectionTable;
    std::shared_ptr<ConnectionTable> table_;
    std::list<std::weak_ptr<TrackedConnection>>::iterator entry_;
    bool tracked_ = false;
  };

  // Whether one more connection fits, after ending the one that has waited
  // longest for a request if need be. False when every connection is busy.
  bool make_room();
  // Counts a connection just accepted.
  std::shared_ptr<Slot> admit();
  // Runs `resume` once, when the next connection ends.
  void when_room(std::function<void()> resume);

  // Ends every connection past its deadline.
  void end_overdue();

  // The server stopped: waiting connections end now, busy ones once they
  // have answered (they ask stopped()).
  void stop();
  bool stopped() const { return stopped_; }

  std::size_t live() const;
  std::size_t cap() const { return cap_; }

 private:
  void release(Slot& slot);

  const std::size_t cap_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex lock_;
  std::size_t live_ = 0;
  std::list<std::weak_ptr<TrackedConnection>> connections_;
  std::function<void()> resume_;
};

}  // namespace mossling
