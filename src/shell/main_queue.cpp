#include "shell/main_queue.hpp"

#include <iterator>

namespace mossling {

MainQueue::MainQueue(Wake wake, OnMainThread on_main_thread, Limits limits)
    : wake_(std::move(wake)), on_main_thread_(std::move(on_main_thread)), limits_(limits) {}

void MainQueue::post_event(std::string name, std::string payload_json) {
  post({std::move(name), std::move(payload_json)}, false);
}

void MainQueue::post_piece(std::string name, std::string payload_json) {
  const bool is_text = payload_json.size() >= 2 && payload_json.front() == '"' && payload_json.back() == '"';
  post({std::move(name), std::move(payload_json)}, is_text);
}

bool MainQueue::has_room() const {
  return event_bytes_ < limits_.event_bytes && event_count_ < limits_.events;
}

// Two JSON strings join by dropping the first one's closing quote and the
// second one's opening quote: each ends with a whole escape sequence.
bool MainQueue::joined(bridge::Event& event) {
  if (!last_is_piece_ || items_.empty() || items_.back().job) return false;
  bridge::Event& last = items_.back().events.back();
  const std::size_t added = event.payload_json.size() - 2;
  if (last.name != event.name || last.payload_json.size() + added > limits_.joined_bytes) return false;
  last.payload_json.pop_back();
  last.payload_json.append(event.payload_json, 1);
  event_bytes_ += added;
  return true;
}

void MainQueue::post(bridge::Event event, bool piece) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    const bool main_thread = on_main_thread_ && on_main_thread_();
    if (!main_thread) room_.wait(lock, [this] { return closed_ || has_room(); });
    if (closed_) return;
    if (!(piece && joined(event))) {
      event_bytes_ += event.payload_json.size();
      ++event_count_;
      if (!items_.empty() && !items_.back().job) {
        items_.back().events.push_back(std::move(event));
      } else {
        Item item;
        item.events.push_back(std::move(event));
        items_.push_back(std::move(item));
      }
    }
    last_is_piece_ = piece;
    // Events kept back by the last take are fetched by its caller: a new one
    // joins them without calling anybody.
    wake = !wake_pending_ && !kept_;
    wake_pending_ = wake_pending_ || wake;
  }
  if (wake) wake_();
}

void MainQueue::post_job(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{{}, std::move(job)});
    last_is_piece_ = false;
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) wake_();
}

bool MainQueue::empty() const {
  std::lock_guard lock(mutex_);
  return items_.empty();
}

std::vector<MainQueue::Item> MainQueue::take(bool keep_last_events) {
  std::vector<Item> out;
  {
    std::lock_guard lock(mutex_);
    auto end = items_.end();
    if (keep_last_events && !items_.empty() && !items_.back().job) --end;
    out.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(end));
    items_.erase(items_.begin(), end);
    kept_ = !items_.empty();
    if (!kept_) last_is_piece_ = false;
    wake_pending_ = false;
    // What stays is one batch of events (the only thing ever kept): it is
    // what still waits.
    event_bytes_ = 0;
    event_count_ = 0;
    for (const Item& item : items_) {
      for (const bridge::Event& e : item.events) event_bytes_ += e.payload_json.size();
      event_count_ += item.events.size();
    }
  }
  room_.notify_all();
  return out;
}

void MainQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace mossling
