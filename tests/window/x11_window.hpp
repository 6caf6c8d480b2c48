#pragma once
// Looks at top-level windows of the X server in DISPLAY from outside, as the
// user would see them: found by title, mapped or not, their pixels, their
// process id; and closes one the way a window manager's close button does.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace mossling::window_test {

struct WindowInfo {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  std::optional<int> pid;  // _NET_WM_PID
};

// An RGB image, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

class X11Display {
 public:
  static Result<X11Display> open();
  X11Display(X11Display&&) noexcept;
  X11Display& operator=(X11Display&&) noexcept;
  ~X11Display();

  // The top-level window with this title (a viewable one when there is one).
  std::optional<WindowInfo> find(std::string_view title) const;

  // The window's pixels; only its top `max_rows` rows when given.
  Result<Pixels> capture(const WindowInfo& window, int max_rows = 0) const;

  // The size of the first icon the window offers (_NET_WM_ICON), if any.
  std::optional<std::pair<int, int>> icon_size(const WindowInfo& window) const;

  // Sends WM_DELETE_WINDOW, as a window manager does on close.
  Result<void> request_close(const WindowInfo& window) const;

  // A user's input, through the X server's test extension so the program gets
  // it as it gets a real mouse and keyboard. A click first gives the window the
  // keyboard focus, as a window manager does, then presses and releases the
  // left button at (x, y) inside the window.
  Result<void> click(const WindowInfo& window, int x, int y) const;
  // Types printable ASCII text into the focused window; "\n" is Return, "\t" Tab.
  Result<void> type(std::string_view text) const;

 private:
  struct State;
  explicit X11Display(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True when the top `rows` of the image hold drawn text: some dark pixels on a
// mostly light ground (neither an empty white nor an unpainted black window).
bool shows_text(const Pixels& pixels, int rows = 160);

// Writes the image as PNG.
Result<void> save_png(const Pixels& pixels, const std::string& path);

}  // namespace mossling::window_test
