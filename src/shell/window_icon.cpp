#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

extern "C" void mossling_icons_register_resource(void);

namespace mossling {

void use_window_icon(GtkWindow* window) {
  static const bool registered = [] {
    mossling_icons_register_resource();
    // Found through the icon theme also when the program is not installed.
    if (GdkDisplay* display = gdk_display_get_default()) {
      gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), "/com/brindleworks/mossling/icons");
    }
    gtk_window_set_default_icon_name(kIconName);
    return true;
  }();
  (void)registered;
  gtk_window_set_icon_name(window, kIconName);
}

}  // namespace mossling
