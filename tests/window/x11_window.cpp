/*
 * Finds, reads and drives top-level X windows from outside the program that owns them. A display
 * is opened first, and find then yields a WindowInfo, a snapshot whose id and size the capture,
 * icon, close and click calls use without refreshing it. Typing takes no window and goes to
 * whichever has the keyboard focus, so a click normally comes before it. Captured pixels are plain
 * packed RGB, which the text check and the PNG writer use without a display.
 */
#include "window/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include <fmt/format.h>

namespace mossling::window_test {

// Owns the connection. The null check matters when opening fails, since the State already exists
// by then and is destroyed with no display.
struct X11Display::State {
  Display* display = nullptr;
  ~State() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

namespace {

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME. The length 1024 counts
// 32-bit units, so at most 4096 bytes of title are read.
std::optional<std::string> window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A window without the property still gives Success, but with null data, so both are tested.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

std::optional<int> window_pid(Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<int> pid;
  // Xlib hands over format 32 items as C longs, even where a long has 64 bits, so the value is
  // read as unsigned long and then narrowed.
  if (count == 1 && format == 32) pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

}  // namespace

X11Display::X11Display(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Display::X11Display(X11Display&&) noexcept = default;
X11Display& X11Display::operator=(X11Display&&) noexcept = default;
// Defined here because unique_ptr needs the complete State to delete it; the header only declares
// that type.
X11Display::~X11Display() = default;

// The error handler applies to the whole process and stays installed after the display closes.
// Failed requests then show up as null or zero results, which the methods here check.
Result<X11Display> X11Display::open() {
  // A window may go away between finding it and reading it; that is an
  // answer (nothing found, no image), not a reason for Xlib to end the program.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(nullptr);
  if (state->display == nullptr) return Err{"cannot open the X display (DISPLAY unset?)"};
  return X11Display(std::move(state));
}

// Examines only direct children of the root window and compares titles exactly, so a window nested
// inside a frame is not found.
std::optional<WindowInfo> X11Display::find(std::string_view title) const {
  Display* d = state_->display;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<WindowInfo> best;
  for (unsigned int i = 0; i < count; ++i) {
    std::optional<std::string> name = window_title(d, children[i]);
    if (!name || *name != title) continue;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, children[i], &attrs) == 0) continue;
    WindowInfo info{children[i], attrs.width, attrs.height, attrs.map_state == IsViewable,
                    window_pid(d, children[i])};
    // The first match stays unless it is not viewable and a later one is. Hidden A, viewable B,
    // viewable C gives B.
    if (!best || (info.viewable && !best->viewable)) best = info;
  }
  if (children != nullptr) XFree(children);
  return best;
}

Result<Pixels> X11Display::capture(const WindowInfo& window, int max_rows) const {
  Display* d = state_->display;
  // Zero or a negative max_rows means the full height; 160 on a 900-row window gives 160, and 2000
  // gives 900.
  const int rows = max_rows > 0 ? std::min(max_rows, window.height) : window.height;
  XImage* image = XGetImage(d, window.id, 0, 0, static_cast<unsigned>(window.width), static_cast<unsigned>(rows),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return Err{"XGetImage failed (window not viewable?)"};
  Pixels out;
  out.width = image->width;
  out.height = image->height;
  out.rgb.reserve(static_cast<std::size_t>(out.width) * out.height * 3);
  // True for the common 32-bit little-endian layout, whose bytes can be copied without an
  // XGetPixel call per pixel.
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff && image->byte_order == LSBFirst;
  for (int y = 0; y < out.height; ++y) {
    // Rows may be padded, so the step is bytes_per_line and not width times the pixel size.
    const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < out.width; ++x) {
      if (direct) {
        // BGRX in memory.
        out.rgb.push_back(row[x * 4 + 2]);
        out.rgb.push_back(row[x * 4 + 1]);
        out.rgb.push_back(row[x * 4]);
        continue;
      }
      const unsigned long p = XGetPixel(image, x, y);
      // The shifts fit 8-bit channels with red on top: 0x336699 gives 0x33, 0x66, 0x99.
      out.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
      out.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
      out.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return out;
}

std::optional<std::pair<int, int>> X11Display::icon_size(const WindowInfo& window) const {
  Display* d = state_->display;
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window.id, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<std::pair<int, int>> size;
  const auto* longs = reinterpret_cast<unsigned long*>(data);
  // The property starts with the first icon's width and height, so two items suffice and no icon
  // pixels are fetched.
  if (count == 2 && format == 32) size = std::pair(static_cast<int>(longs[0]), static_cast<int>(longs[1]));
  XFree(data);
  return size;
}

Result<void> X11Display::request_close(const WindowInfo& window) const {
  Display* d = state_->display;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window, whatever events it selected.
  if (XSendEvent(d, window.id, False, NoEventMask, &event) == 0) return Err{"XSendEvent failed"};
  // Xlib buffers requests, so without the flush the message could stay unsent. Nothing here waits
  // for the window to react; that is up to the caller.
  XFlush(d);
  return {};
}

Result<void> X11Display::click(const WindowInfo& window, int x, int y) const {
  Display* d = state_->display;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return Err{"the X server has no XTEST"};
  int root_x = 0, root_y = 0;
  Window child = None;
  // Fake motion takes root coordinates. For a window at (100, 50), a click at (10, 20) goes to
  // (110, 70).
  if (!XTranslateCoordinates(d, window.id, DefaultRootWindow(d), x, y, &root_x, &root_y, &child)) {
    return Err{"the window is on another screen"};
  }
  XSetInputFocus(d, window.id, RevertToParent, CurrentTime);
  XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  // Waits until the server has processed the input, not merely received it.
  XSync(d, False);
  return {};
}

Result<void> X11Display::type(std::string_view text) const {
  Display* d = state_->display;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char c : text) {
    const bool control = c == '\n' || c == '\t';
    // For printable ASCII the keysym equals the character code, so only Return and Tab need a
    // mapping.
    const KeySym sym = c == '\n'   ? XK_Return
                       : c == '\t' ? XK_Tab
                                   : static_cast<KeySym>(static_cast<unsigned char>(c));
    const KeyCode code = XKeysymToKeycode(d, sym);
    // Where char is signed, bytes above 0x7f are negative and fail the lower bound; where it is
    // unsigned they fail the upper one. Characters before the rejected one have already been
    // issued as key presses.
    if (code == 0 || (!control && (c < 0x20 || c > 0x7e))) return Err{fmt::format("no key types character {}", static_cast<int>(c))};
    // The key's second level needs Shift ("?" on "/").
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  }
  XSync(d, False);
  return {};
}

bool shows_text(const Pixels& pixels, int rows) {
  const int height = std::min(rows, pixels.height);
  std::size_t dark = 0, light = 0, total = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * pixels.width + x) * 3;
      const int lum = (pixels.rgb[i] * 299 + pixels.rgb[i + 1] * 587 + pixels.rgb[i + 2] * 114) / 1000;
      if (lum < 96) ++dark;
      if (lum > 200) ++light;
      ++total;
    }
  }
  // Dark pixels must make up at least 0.2% and less than 40%, light ones more than half. For 980
  // by 160, or 156800 pixels, that means 314 to 62719 dark and over 78400 light. An image with no
  // pixels gives false.
  return total > 0 && dark * 1000 >= total * 2 && dark * 10 < total * 4 && light * 2 > total;
}

Result<void> save_png(const Pixels& pixels, const std::string& path) {
  // The pixbuf borrows the pixel buffer without copying or freeing it, so the pixels must outlive
  // it. A row stride of width times 3 matches the unpadded rows that capture builds.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, pixels.width,
                                               pixels.height, pixels.width * 3, nullptr, nullptr);
  GError* error = nullptr;
  const gboolean ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    // The message is copied into the text before g_clear_error frees it.
    std::string text = fmt::format("cannot save {}: {}", path, error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return Err{text};
  }
  return {};
}

}  // namespace mossling::window_test
