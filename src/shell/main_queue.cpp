#include "shell/main_queue.hpp"

#include <iterator>

namespace mossling {

void MainQueue::post_event(std::string name, std::string payload_json) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = items_.empty();
    if (!items_.empty() && last_is_event_) {
      items_.back().events.push_back({std::move(name), std::move(payload_json)});
    } else {
      Item item;
      item.events.push_back({std::move(name), std::move(payload_json)});
      items_.push_back(std::move(item));
      last_is_event_ = true;
    }
  }
  if (wake) wake_();
}

void MainQueue::post_job(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    wake = items_.empty();
    items_.push_back(Item{{}, std::move(job)});
    last_is_event_ = false;
  }
  if (wake) wake_();
}

bool MainQueue::empty() const {
  std::lock_guard lock(mutex_);
  return items_.empty();
}

std::vector<MainQueue::Item> MainQueue::take() {
  std::lock_guard lock(mutex_);
  std::vector<Item> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  last_is_event_ = false;
  return out;
}

}  // namespace mossling
