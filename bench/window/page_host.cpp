/*
 * Serves a folder to WebKit pages through a custom URI scheme, shows one page in a GTK window and
 * runs the GTK main loop around both. serve_folder gives WebKit a heap copy of the folder path,
 * and on_request gets that string back as its user data. run_application blocks until the
 * application quits, so windows are built from its activate callback. A page on the custom scheme
 * needs serve_folder called on its context before present_page loads it.
 */
#include "page_host.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <glib-unix.h>

#include <csignal>
#include <cstring>

namespace mossling::window_bench {
namespace {

const char* mime_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    // The size test comes first: for a shorter path the unsigned subtraction would wrap and
    // compare would throw std::out_of_range.
    return path.size() >= strlen(ext) && path.compare(path.size() - strlen(ext), std::string::npos, ext) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer folder) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const std::string file = *static_cast<std::string*>(folder) + path;
  GFile* gfile = g_file_new_for_path(file.c_str());
  GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
  g_object_unref(gfile);
  if (stream == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The length -1 means unknown, so WebKit reads to the end of the stream; it holds its own
  // reference, hence the unref below.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, mime_for(file));
  g_object_unref(stream);
}

}  // namespace

void serve_folder(WebKitWebContext* context, const char* scheme, std::string folder) {
  webkit_web_context_register_uri_scheme(
      context, scheme, on_request, new std::string(std::move(folder)),
      [](gpointer folder) { delete static_cast<std::string*>(folder); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
}

void present_page(GtkApplication* app, GtkWidget* view, const char* title, const std::string& uri) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 900);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_window_present(GTK_WINDOW(window));
}

int run_application(const char* program, const char* id, void (*activate)(GtkApplication*, void*)) {
  // NON_UNIQUE makes every process activate itself instead of handing over to a running instance
  // with the same id.
  GtkApplication* app = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  // GLib runs this callback from the main loop, not inside the signal handler, so it may call
  // g_application_quit.
  g_unix_signal_add(
      SIGTERM, [](gpointer a) -> gboolean {
        g_application_quit(G_APPLICATION(a));
        return G_SOURCE_REMOVE;
      },
      app);
  std::string name = program;
  char* args[] = {name.data(), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  return status;
}

}  // namespace mossling::window_bench
