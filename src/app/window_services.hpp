#pragma once
// What only the real window can do for a command: the character palette and
// a picture of the page. The shell implements it over GTK and WebKit
// (shell/window_services.*); tests hand AppHandle::set_window_services a
// scripted one. Every member runs on the main thread only.
#include <cstddef>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace mossling {

// The visible part of the page as the toolkit hands it over: 8-bit blue,
// green, red, alpha per pixel, colour premultiplied by alpha, rows `stride`
// bytes apart.
struct PageSnapshot {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::string pixels;
};

class WindowServices {
 public:
  WindowServices() = default;
  virtual ~WindowServices() = default;
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;

  // Opens the character palette over the page, again when it is open
  // already. What the user picks is typed into the page's focused field.
  virtual void show_character_palette() = 0;

  // Whether the main window is on screen (shown, not hidden or closed).
  virtual bool main_window_shown() = 0;

  // Starts a snapshot of the visible part of the page; `done` runs once,
  // later, on the main thread.
  virtual void snapshot_page(std::function<void(Result<PageSnapshot>)> done) = 0;
};

}  // namespace mossling
