// Waits until the top-level window with a title shows its page (drawn text on
// a light ground) and saves a PNG of it.
//
//   mossling-window-probe --title Mossling --screenshot out.png [--timeout 60]
//
// Exit status 0 once saved, 1 when the window never showed its page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "window/x11_window.hpp"

using namespace mossling::window_test;

int main(int argc, char** argv) {
  std::string title = "Mossling", screenshot;
  int timeout_s = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    if (key == "--title") title = argv[i + 1];
    else if (key == "--screenshot") screenshot = argv[i + 1];
    else if (key == "--timeout") timeout_s = std::atoi(argv[i + 1]);
  }
  if (screenshot.empty()) {
    std::fprintf(stderr, "usage: mossling-window-probe --title T --screenshot out.png [--timeout S]\n");
    return 2;
  }
  mossling::Result<X11Display> display = X11Display::open();
  if (!display) {
    std::fprintf(stderr, "mossling-window-probe: %s\n", display.error().c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<WindowInfo> window = display->find(title); window && window->viewable) {
      mossling::Result<Pixels> pixels = display->capture(*window);
      if (pixels && shows_text(*pixels)) {
        // A moment more for the rest of the page to settle, then the picture.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pixels = display->capture(*window);
        if (!pixels) break;
        if (mossling::Result<void> saved = save_png(*pixels, screenshot); !saved) {
          std::fprintf(stderr, "mossling-window-probe: %s\n", saved.error().c_str());
          return 1;
        }
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "mossling-window-probe: window \"%s\" did not show its page within %d s\n", title.c_str(),
               timeout_s);
  return 1;
}
