#include "shell/capability.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace mossling {
namespace {

// One capability, for the main window and the pages the shell serves: the
// shell's default read-only set, the used plugin operations, and focus and
// title of the main window. Setting the window's size, position, decorations
// and the like is not here, and neither is exiting the process.
constexpr auto kGranted = std::to_array<std::string_view>({
    // application
    "app.version", "app.name", "app.identifier", "app.shell_version", "app.bundle_type",
    "app.register_listener", "app.remove_listener",
    // events
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    // window, read only
    "window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_minimized", "window.is_maximized",
    "window.is_fullscreen", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.is_always_on_top", "window.title", "window.theme",
    "window.current_monitor", "window.primary_monitor", "window.available_monitors",
    "window.monitor_from_point", "window.cursor_position", "window.internal_toggle_maximize",
    // web view
    "webview.list", "webview.position", "webview.size", "webview.internal_toggle_devtools",
    // images
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // paths
    "path.resolve", "path.resolve_directory", "path.join", "path.normalize", "path.dirname",
    "path.basename", "path.extname", "path.is_absolute",
    // resources
    "resources.close",
    // plugins
    "deep_link.get_current", "process.restart", "updater.check", "updater.download",
    "updater.install", "updater.download_and_install",
    // the main window's focus and title
    "window.set_focus", "window.set_title",
});

// The shell's default menu and tray sets are granted whole.
constexpr auto kGrantedPrefixes = std::to_array<std::string_view>({"menu.", "tray."});

}  // namespace

bool shell_op_granted(std::string_view op) {
  if (std::find(kGranted.begin(), kGranted.end(), op) != kGranted.end()) return true;
  return std::any_of(kGrantedPrefixes.begin(), kGrantedPrefixes.end(), [&](std::string_view prefix) {
    return op.size() > prefix.size() && op.starts_with(prefix);
  });
}

std::string shell_op_refused_text(std::string_view op) { return fmt::format("{} not allowed", op); }

std::string shell_op_unavailable_text(std::string_view op) {
  return fmt::format("{} is not available", op);
}

}  // namespace mossling
