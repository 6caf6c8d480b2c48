// The baseline of the window benchmark: the least a WebKitGTK program needs
// to show the same interface - one 980x900 window titled "Mossling" with a
// web view on a persistent storage, serving ui/dist from disk on a custom
// scheme. No bridge, no content policy, no embedded table, no start-up work.
//
//   mossling_bare_webview <dist folder>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "page_host.hpp"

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
  mossling::window_bench::present_page(app, view, "Mossling", "app://localhost/index.html");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: mossling_bare_webview <dist folder>\n");
    return 2;
  }
  g_dist = argv[1];
  return mossling::window_bench::run_application(argv[0], "com.brindleworks.mossling.Bare", on_activate);
}
