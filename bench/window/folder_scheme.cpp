/*
 * Answers a web context's requests on a custom scheme with files read from disk. serve_folder
 * registers on_request together with a heap copy of the folder's path, which comes back as the
 * user data of each request. The content type is chosen by mime_for from the end of the file's
 * name alone.
 */
#include "folder_scheme.hpp"

#include <webkit/webkit.h>

#include <cstring>

namespace mossling::window_bench {
namespace {

const char* mime_for(const std::string& path) {
  auto ends = [&](const char* ext) {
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
  // The request's path begins with a slash, so folder "/tmp/b" and path "/app.js" join to
  // "/tmp/b/app.js".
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
  // The -1 says the length is not known beforehand; WebKit reads the stream to its end.
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, mime_for(file));
  g_object_unref(stream);
}

}  // namespace

void serve_folder(WebKitWebContext* context, const char* scheme, std::string folder) {
  // The context owns the string and frees it through the last callback.
  webkit_web_context_register_uri_scheme(
      context, scheme, on_request, new std::string(std::move(folder)),
      [](gpointer folder) { delete static_cast<std::string*>(folder); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), scheme);
}

}  // namespace mossling::window_bench
