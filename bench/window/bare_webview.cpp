// The baseline of the window benchmark: the least a WebKitGTK program needs
// to show the same interface - one 980x900 window titled "Mossling" with a
// web view on a persistent storage, serving ui/dist from disk on a custom
// scheme. No bridge, no content policy, no embedded table, no start-up work.
//
//   mossling_bare_webview <dist folder>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <glib-unix.h>

#include <csignal>
#include <string>

#include "folder_scheme.hpp"

namespace {

std::string g_dist;

void on_activate(GtkApplication* app, gpointer) {
  WebKitWebContext* context = webkit_web_context_new();
  mossling::window_bench::serve_folder(context, "app", g_dist);
  const std::string data = std::string(g_get_user_data_dir()) + "/mossling-bare/web";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/mossling-bare/web";
  WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session, nullptr));
  g_object_unref(session);
  g_object_unref(context);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Mossling");
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 900);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: mossling_bare_webview <dist folder>\n");
    return 2;
  }
  g_dist = argv[1];
  GtkApplication* app = gtk_application_new("com.brindleworks.mossling.Bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  g_unix_signal_add(SIGTERM, [](gpointer a) -> gboolean { g_application_quit(G_APPLICATION(a)); return G_SOURCE_REMOVE; }, app);
  char* args[] = {argv[0], nullptr};
  const int rc = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return rc;
}
