#pragma once
// The connections of one proxy server instance and their cap. Descriptors
// are finite (256 by default for a desktop program on macOS), so the server
// holds at most a share of them; when it is full, the connection stalled
// longest on its peer makes room for the new one: one that waits for a
// request head or body, or for its peer to take an answer. A peer that holds
// a connection without sending or reading therefore cannot keep another
// out, whichever part of a request it holds back. A connection the server
// itself is working on (a route, a relay) is never ended for room: when
// every connection is one of those the server takes no more until one ends.
// No Asio here.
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

  // What the connection waits for from its peer; while it waits it may be
  // ended to make room, those that have waited longest first.
  // A request head: stalled from now on, and ended at once by a stop.
  void wait_for_head();
  // The body of the request whose head it waited for: stalled since then.
  void wait_for_body();
  // The peer to take what is written to it: stalled from now on.
  void wait_for_reader();
  // Working on a request, or relaying: never ended for room.
  void set_busy();

  // The connection is ended (evict()) once `limit` from now has passed,
  // unless the deadline is set again or cleared before. Checked by the
  // table's end_overdue(), a fraction of a second late at most: one check
  // for all connections costs less than a timer for each.
  void set_deadline(std::chrono::milliseconds limit);
  void clear_deadline();

 private:
  friend class ConnectionTable;
  // Marks it stalled since `since` (0: busy), unless it was already chosen
  // to make room.
  void stall_since(std::int64_t since);

  // Since when it has waited for its peer (steady-clock ticks); 0 while
  // busy, kChosen once chosen to make room.
  static constexpr std::int64_t kChosen = -1;
  std::atomic<std::int64_t> stalled_since_{0};
  // Waiting for a request head: nothing of a request is lost when it ends.
  std::atomic<bool> idle_{false};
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
    // The connection that may be asked to make room or be ended in time;
    // a later call hands the place to another (a relay taking over).
    void track(std::weak_ptr<TrackedConnection> connection);

   private:
    friend class ConnectionTable;
    std::shared_ptr<ConnectionTable> table_;
    std::list<std::weak_ptr<TrackedConnection>>::iterator entry_;
    bool tracked_ = false;
  };

  // Whether one more connection fits, after ending the one stalled longest
  // if need be. False when every connection is busy.
  bool make_room();
  // Counts a connection just accepted.
  std::shared_ptr<Slot> admit();
  // Runs `resume` once, when the next connection ends.
  void when_room(std::function<void()> resume);

  // Ends every connection past its deadline.
  void end_overdue();

  // The server stopped: connections waiting for a request head end now,
  // the others once they have answered (they ask stopped()).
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
