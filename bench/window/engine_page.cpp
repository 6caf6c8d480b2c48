// A page run in the window's script engine as the program runs it (the
// engine's own settings, compilers on), for measurements made inside the
// page: shows <folder>/<page> and prints every message the page posts to
// window.webkit.messageHandlers.bench on standard output, one line each. Ends
// with status 0 when the page posts "done", with status 1 when it posts
// nothing for 5 minutes.
//
//   mossling_engine_page <folder> <page>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>

#include "page_host.hpp"

namespace {

std::string g_folder;
std::string g_page;
int g_status = 1;
guint g_quiet = 0;

gboolean on_quiet(gpointer) {
  std::fprintf(stderr, "the page posted nothing for 5 minutes\n");
  g_quiet = 0;
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

void rearm_quiet() {
  if (g_quiet != 0) g_source_remove(g_quiet);
  g_quiet = g_timeout_add_seconds(300, on_quiet, nullptr);
}

void on_message(WebKitUserContentManager*, JSCValue* value, gpointer) {
  char* text = jsc_value_to_string(value);
  const std::string line = text != nullptr ? text : "";
  g_free(text);
  if (line == "done") {
    g_status = 0;
    g_application_quit(g_application_get_default());
    return;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  rearm_quiet();
}

void on_activate(GtkApplication* app, gpointer) {
  WebKitWebContext* context = webkit_web_context_new();
  mossling::window_bench::serve_folder(context, "bench", g_folder);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "bench", nullptr);
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  g_object_unref(context);
  mossling::window_bench::present_page(app, view, "Mossling engine bench", "bench://localhost/" + g_page);
  rearm_quiet();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: mossling_engine_page <folder> <page>\n");
    return 2;
  }
  g_folder = argv[1];
  g_page = argv[2];
  mossling::window_bench::run_application(argv[0], "com.brindleworks.mossling.EngineBench", on_activate);
  return g_status;
}
