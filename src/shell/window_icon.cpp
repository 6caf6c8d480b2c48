#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

extern "C" void mossling_icons_register_resource(void);

namespace mossling {
namespace {

constexpr const char* kIconResource = "/com/brindleworks/mossling/icons/mossling.png";

// The X11 window manager reads the icon's pixels from the window itself; the
// icon theme of a machine without the program installed has none to give.
void set_icon_pixels(GtkWidget* widget, gpointer) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  GdkTexture* texture = gdk_texture_new_from_resource(kIconResource);
  GList* icons = g_list_append(nullptr, texture);
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), icons);
  g_list_free(icons);
  g_object_unref(texture);
}

}  // namespace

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
  g_signal_connect(window, "realize", G_CALLBACK(set_icon_pixels), nullptr);
}

}  // namespace mossling
