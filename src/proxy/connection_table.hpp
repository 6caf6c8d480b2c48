#pragma once
// The connections of one proxy server instance and their cap. Descriptors
// are finite (256 by default for a desktop program on macOS), so the server
// holds at most a share of them; when it is full, the connection stalled
// longest on its peer makes room for the new one: one that waits for a
// request head or body, or for its peer to take an answer. A peer that holds
// a connection without sending or reading therefore cannot keep another
// out, whichever part of a request it holds back. A connection the server
// itself is working on (a route, a relay) is never ended for room: when
// every connection is one of those, a new one is told the server is busy.
//
// So that no one client can make every connection one of those, the
// connections that have shown no accepted pairing token are counted by
// client (client_origin.hpp): a client holds a share of the cap at most,
// and its own connection stalled longest makes room for its next. Paired
// devices are bounded by their relays instead (relay_registry.hpp).
// No Asio here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
// two descriptors, the busy answers beyond the cap one each, and eviction
// may briefly overshoot), within 16 to 10,000.
std::size_t connection_cap_for(std::uint64_t descriptor_limit);

// Connections beyond the cap that are told the server is busy, at most, at
// once; more are closed unanswered.
inline constexpr std::size_t kMaxBusyAnswers = 64;
// The same for this process's current limit.
std::size_t connection_cap();

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
  struct Entry;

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

    // Counts the connection, tracked, against `client` (it showed no
    // accepted token): true when the client had room for it, or its
    // connection stalled longest was ended to make some. A connection
    // counted against another client moves.
    bool join_client(const std::string& client, bool shared);
    // It showed an accepted token: it counts against no client.
    void leave_client();

   private:
    friend class ConnectionTable;
    std::shared_ptr<ConnectionTable> table_;
    std::list<Entry>::iterator entry_;
    bool tracked_ = false;
  };

  // Whether one more connection fits, after ending the one stalled longest
  // if need be. False when every connection is busy.
  bool make_room();
  // Counts a connection just accepted.
  std::shared_ptr<Slot> admit();

  // A busy answer beyond the cap may begin (end_busy_answer() must follow):
  // false when kMaxBusyAnswers are under way.
  bool begin_busy_answer();
  void end_busy_answer();

  // Ends every connection past its deadline.
  void end_overdue();

  // The server stopped: connections waiting for a request head end now,
  // the others once they have answered (they ask stopped()).
  void stop();
  bool stopped() const { return stopped_; }

  std::size_t live() const;
  std::size_t cap() const { return cap_; }
  // The tokenless connections one client may hold: an eighth of the cap,
  // and the tunnel's shared bucket a quarter.
  std::size_t client_limit(bool shared) const;
  // What all relays together may hold: half the cap, so that requests
  // always find room.
  std::size_t relay_cap() const { return cap_ / 2; }

 private:
  struct Entry {
    std::weak_ptr<TrackedConnection> connection;
    std::string client;  // empty: counted against no client
  };

  void release(Slot& slot);
  // With the lock held: takes the entry out of its client's count.
  void uncount(Entry& entry);
  // With the lock held: the connection of `client` stalled longest, chosen
  // to make room (kept alive in `alive`), or nothing.
  std::shared_ptr<TrackedConnection> choose_stalled(const std::string* client,
                                                    std::vector<std::shared_ptr<TrackedConnection>>& alive,
                                                    std::list<Entry>::iterator* chosen);

  const std::size_t cap_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> busy_answers_{0};
  mutable std::mutex lock_;
  std::size_t live_ = 0;
  std::list<Entry> connections_;
  std::unordered_map<std::string, std::size_t> client_counts_;
};

}  // namespace mossling
