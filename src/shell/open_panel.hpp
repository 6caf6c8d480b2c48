#pragma once
// The system's file-open panel for chat attachments (src/shell only): a
// native GTK file chooser for several files, no folders, every file type.
#include <functional>

#include "app/app_handle.hpp"

typedef struct _GtkWindow GtkWindow;

namespace mossling {

// Main thread only. Shows the panel over `parent` (may be null) and calls
// done once with the chosen local paths when it closes ([] on cancel).
void show_gtk_open_panel(GtkWindow* parent, std::function<void(AppHandle::PickedFiles)> done);

}  // namespace mossling
