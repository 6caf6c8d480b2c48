#pragma once
// The one ordered road from any thread to the page: command answers, events
// and main-thread jobs are queued in the order they happen and handed to the
// main thread together, so an event emitted before an answer reaches the page
// before that answer. Consecutive events travel as one batch.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge_protocol.hpp"

namespace mossling {

class MainQueue {
 public:
  // Called (from the posting thread) whenever the queue stops being empty;
  // it must arrange for drain() to run on the main thread.
  using Wake = std::function<void()>;

  struct Item {
    std::vector<bridge::Event> events;  // a batch of events, or
    std::function<void()> job;          // one job
  };

  explicit MainQueue(Wake wake) : wake_(std::move(wake)) {}

  void post_event(std::string name, std::string payload_json);
  void post_job(std::function<void()> job);

  bool empty() const;

  // Everything queued so far, in order.
  std::vector<Item> take();

 private:

  Wake wake_;
  mutable std::mutex mutex_;
  std::deque<Item> items_;
  bool last_is_event_ = false;
};

}  // namespace mossling
