#pragma once
// What the bench's own WebKitGTK programs share: a folder on disk served on a
// custom scheme of a web context (the way the window serves its embedded
// interface), the 980x900 window that shows a page, and the application that
// runs until it is quit or sent SIGTERM.
#include <string>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace mossling::window_bench {

// Serves `folder` as <scheme>://localhost/...; "/" is index.html.
void serve_folder(WebKitWebContext* context, const char* scheme, std::string folder);

// Shows `view` in a window of `app` titled `title`, the window's size, and loads `uri` in it.
void present_page(GtkApplication* app, GtkWidget* view, const char* title, const std::string& uri);

// Runs `program` as an application of its own (`id`) that calls `activate`
// once; its status.
int run_application(const char* program, const char* id, void (*activate)(GtkApplication*, void*));

}  // namespace mossling::window_bench
