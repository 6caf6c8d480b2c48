/*
 * Stands in for the application by recording what is asked of it: events, window requests and work
 * for the main thread. Calls may come from several threads, so one mutex guards the records.
 * Queued work runs only while some thread is inside pump_main_until, which plays the main thread;
 * new events and jobs wake it through the condition variable. Callbacks run with the mutex
 * released, so they can call back into the handle.
 */
#include "app/recording_app_handle.hpp"

#include <algorithm>

namespace mossling {

RecordingAppHandle::RecordingAppHandle() : RecordingAppHandle(std::make_shared<ManagedState>()) {}

RecordingAppHandle::RecordingAppHandle(std::shared_ptr<ManagedState> state)
    : AppHandle(std::move(state)) {}

void RecordingAppHandle::emit_json(std::string_view event, std::string payload_json) {
  // Parsed before the text is moved away, and outside the lock. Invalid JSON does not throw; it is
  // recorded as a discarded value beside the raw text.
  json parsed = json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::move(parsed)});
  }
  changed_.notify_all();
}

void RecordingAppHandle::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    main_jobs_.push_back(std::move(fn));
  }
  changed_.notify_all();
}

// Show, hide and focus requests share one list, which keeps their order relative to each other.
void RecordingAppHandle::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  windows_.push_back({"show", std::string(label)});
}

void RecordingAppHandle::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  windows_.push_back({"hide", std::string(label)});
}

void RecordingAppHandle::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  windows_.push_back({"focus", std::string(label)});
}

Result<void> RecordingAppHandle::try_run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // The lock ends with this block because run_on_main takes the same mutex. A refused job is
    // dropped, not queued.
    if (refuse_main_work_) return Err(*refuse_main_work_);
  }
  run_on_main(std::move(fn));
  return {};
}

void RecordingAppHandle::show_open_panel(std::function<void(PickedFiles)> done) {
  OpenPanel panel;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the script runs without the lock; it may call `done` at once, and `done` may
    // use this handle.
    panel = open_panel_;
  }
  if (!panel) {
    AppHandle::show_open_panel(std::move(done));
    return;
  }
  panel(std::move(done));
}

// Passing an empty function brings back the base class's behaviour.
void RecordingAppHandle::script_open_panel(OpenPanel panel) {
  std::lock_guard lock(mutex_);
  open_panel_ = std::move(panel);
}

void RecordingAppHandle::refuse_main_work(std::string error) {
  std::lock_guard lock(mutex_);
  refuse_main_work_ = std::move(error);
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events_named(
    std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const Event& e) { return e.name == name; });
  return out;
}

std::vector<RecordingAppHandle::WindowRequest> RecordingAppHandle::window_requests() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

// Returns whether `done` held. The deadline is looked at only once the queue is empty, so a long
// job can overrun the timeout, and a timeout of zero still runs what is queued.
bool RecordingAppHandle::pump_main_until(const std::function<bool()>& done,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!main_jobs_.empty()) {
      std::function<void()> job = std::move(main_jobs_.front());
      main_jobs_.pop_front();
      lock.unlock();
      job();
      // Destroys the job's captures before locking again, since their destructors may call into
      // this handle.
      job = nullptr;
      lock.lock();
    }
    lock.unlock();
    // Asked without the lock, because a condition such as wait_for_events' takes the mutex itself.
    if (done()) return true;
    lock.lock();
    // A job may have been queued while `done` ran; its notification has already passed, so waiting
    // now would delay it.
    if (!main_jobs_.empty()) continue;
    // Short waits: done() may depend on things this handle is not told about.
    auto wake = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    changed_.wait_until(lock, wake);
    if (std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last check, for a condition that became true during the final wait.
      return done();
    }
  }
}

bool RecordingAppHandle::wait_for_events(std::string_view name, size_t count,
                                         std::chrono::milliseconds timeout) {
  // Counts events from the start of the recording, not from this call: after two earlier events,
  // waiting for one more means passing 3.
  return pump_main_until([&] { return events_named(name).size() >= count; }, timeout);
}

// For a change made outside this handle: ends the current wait early, so that `done` is asked
// again.
void RecordingAppHandle::notify() { changed_.notify_all(); }

}  // namespace mossling
