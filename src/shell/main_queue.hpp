#pragma once
// The one ordered road from any thread to the page: command answers, events
// and main-thread jobs are queued in the order they happen and handed to the
// main thread together, so an event emitted before an answer reaches the page
// before that answer. Consecutive events travel as one batch.
//
// The events waiting for the page are bounded: a thread that emits while the
// bound is reached waits until the main thread has taken them, so a producer
// faster than the page (a reply streamed as fast as a gateway can write it, a
// flood of log lines) is slowed to the page's pace instead of filling memory.
// The main thread never waits, and jobs and answers never wait: they are
// queued at once, in their place.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge_protocol.hpp"

namespace mossling {

struct MainQueueLimits {
  // Events waiting, by payload bytes and by number: a thread emitting
  // beyond either waits (the last event may pass the bytes by its own size).
  std::size_t event_bytes = 1024 * 1024;
  std::size_t events = 4096;
  // The longest payload that consecutive pieces of a text are joined into.
  std::size_t joined_bytes = 64 * 1024;
};

class MainQueue {
 public:
  // Called (from the posting thread) when the main thread has to come and
  // take what was posted; it must arrange for a take to run there.
  using Wake = std::function<void()>;
  // Whether the calling thread is the main thread, which never waits.
  using OnMainThread = std::function<bool()>;

  using Limits = MainQueueLimits;

  struct Item {
    std::vector<bridge::Event> events;  // a batch of events, or
    std::function<void()> job;          // one job
  };

  explicit MainQueue(Wake wake, OnMainThread on_main_thread = nullptr, Limits limits = {});

  // An event; waits for room unless called on the main thread.
  void post_event(std::string name, std::string payload_json);
  // A piece of a text (`payload_json` a JSON string): joined to the piece
  // just before it when that is the last thing queued, is of the same event
  // and the two stay within Limits::joined_bytes. Waits as post_event does.
  void post_piece(std::string name, std::string payload_json);
  // Never waits.
  void post_job(std::function<void()> job);

  // Everything queued so far, in order. With `keep_last_events`, a batch of
  // events at the very end stays queued, so that what comes next joins it;
  // the caller then takes again later on its own (posting another event does
  // not wake it, posting a job does).
  std::vector<Item> take(bool keep_last_events = false);

  // Nobody takes any more (the window is gone): waiting threads go on, and
  // events posted from now on are dropped.
  void close();

  bool empty() const;

 private:
  void post(bridge::Event event, bool piece);
  bool joined(bridge::Event& event);
  bool has_room() const;

  Wake wake_;
  OnMainThread on_main_thread_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Item> items_;
  // Payload bytes and number of the events queued.
  std::size_t event_bytes_ = 0;
  std::size_t event_count_ = 0;
  // Whether the last queued event is a piece that the next may join.
  bool last_is_piece_ = false;
  bool wake_pending_ = false;
  // The last take kept events back: its caller comes again by itself.
  bool kept_ = false;
  bool closed_ = false;
};

}  // namespace mossling
