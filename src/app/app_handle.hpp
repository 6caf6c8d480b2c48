#pragma once
// What commands and background work may ask of the application: events to the
// page, work handed to the main thread, the windows and their services (the
// character palette, a picture of the page), and the managed state.
// The window implements it over GTK; RecordingAppHandle implements it without
// one (tests, and the program before the window exists).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/managed_state.hpp"
#include "app/window_services.hpp"
#include "core/result.hpp"

namespace mossling {

// The answer when there is no file-open panel to show.
inline constexpr std::string_view kNoOpenPanelText = "NSOpenPanel class not available";

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<ManagedState> state);
  virtual ~AppHandle();
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // Sends `event` with a payload of compact JSON text to every window.
  // Safe from any thread; events keep their order relative to answers. In
  // the window a thread other than the main one may wait here while the
  // page is behind: events on their way to the page are bounded.
  virtual void emit_json(std::string_view event, std::string payload_json) = 0;

  // One piece of a text that reaches the page in pieces, which the page
  // appends in order (a streamed reply). Pieces still on their way may be
  // joined into one event; the page cannot tell. The default emits each.
  virtual void emit_piece(std::string_view event, std::string_view text);

  // Runs fn on the main thread, later; returns at once. Safe from any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // Like run_on_main, but an application whose main thread takes no more
  // work says so at once instead of dropping fn. The default hands fn over.
  virtual Result<void> try_run_on_main(std::function<void()> fn);

  // The files chosen in the system's file-open panel, in the panel's order
  // (none when the user cancelled), or why no panel could be shown.
  using PickedFiles = Result<std::vector<std::string>>;

  // Main thread only. Shows the file-open panel (several files, no folders,
  // every file type) and calls done once, on the main thread, when it closes.
  // Without a panel (no display) done gets kNoOpenPanelText.
  virtual void show_open_panel(std::function<void(PickedFiles)> done);

  // Window by label ("main"); an unknown label does nothing.
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;

  // Serialises the payload (invalid UTF-8 becomes U+FFFD) and emits it.
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

  // The window's own services; null while there is no window. The shell
  // sets them once its window exists; tests set scripted ones.
  std::shared_ptr<WindowServices> window_services() const;
  void set_window_services(std::shared_ptr<WindowServices> services);

  ManagedState& state() const { return *state_; }
  template <class T>
  T& state() const {
    return state_->get<T>();
  }

 private:
  std::shared_ptr<ManagedState> state_;
  mutable std::mutex window_services_mutex_;
  std::shared_ptr<WindowServices> window_services_;
};

}  // namespace mossling
