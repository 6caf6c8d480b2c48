#pragma once
// What commands ask of the window itself (src/shell only): the emoji chooser
// over the web view, and snapshots of the page.
#include <memory>
#include <string_view>

#include "app/window_services.hpp"
#include "core/result.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace mossling {

// Main thread. The services hold the window and view weakly: once either is
// gone they do nothing (and the window counts as not shown).
std::shared_ptr<WindowServices> make_window_services(GtkWindow* window, WebKitWebView* view);

// Test programs, main thread: `emoji` as though the user picked it in the
// open palette. Fails when the palette is not open.
Result<void> pick_from_open_palette(WindowServices& services, std::string_view emoji);

}  // namespace mossling
