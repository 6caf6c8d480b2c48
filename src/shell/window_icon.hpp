#pragma once
// The window's icon, compiled into the program (the installed desktop entry
// names the same icon, "mossling", in the hicolor theme).
typedef struct _GtkWindow GtkWindow;

namespace mossling {

inline constexpr const char* kIconName = "mossling";

// Main thread, after GTK has started.
void use_window_icon(GtkWindow* window);

}  // namespace mossling
