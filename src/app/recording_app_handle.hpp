#pragma once
// An application handle without a window: it records events and window
// requests and keeps a main-thread queue that its owner runs (pump_main_until).
// Tests use it as their event recorder; the program uses it until the window
// exists.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app_handle.hpp"
#include "core/json.hpp"

namespace mossling {

class RecordingAppHandle final : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload_json;  // as emitted
    json payload;              // parsed back
  };
  struct WindowRequest {
    std::string action;  // "show", "hide" or "focus"
    std::string label;
  };

  RecordingAppHandle();
  explicit RecordingAppHandle(std::shared_ptr<ManagedState> state);

  void emit_json(std::string_view event, std::string payload_json) override;
  void run_on_main(std::function<void()> fn) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  Result<void> try_run_on_main(std::function<void()> fn) override;
  void show_open_panel(std::function<void(PickedFiles)> done) override;

  // What the file-open panel does: it gets each `done` and may answer it,
  // keep it, or drop it unanswered. Without one there is no panel.
  using OpenPanel = std::function<void(std::function<void(PickedFiles)> done)>;
  void script_open_panel(OpenPanel panel);

  // Later hand-offs through try_run_on_main fail with `error`.
  void refuse_main_work(std::string error);

  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  std::vector<WindowRequest> window_requests() const;

  // Runs queued main-thread jobs on the calling thread (which thereby acts as
  // the main thread) until done() holds; false when the timeout passed first.
  bool pump_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Waits (pumping) until at least `count` events called `name` were emitted.
  bool wait_for_events(std::string_view name, size_t count, std::chrono::milliseconds timeout);

  // Wakes a pump_main_until so it re-checks its condition; for code that
  // makes that condition true from another thread.
  void notify();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> main_jobs_;
  std::vector<Event> events_;
  std::vector<WindowRequest> windows_;
  OpenPanel open_panel_;
  std::optional<std::string> refuse_main_work_;
};

}  // namespace mossling
