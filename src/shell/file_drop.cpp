/*
 * Turns the drag signals GTK raises on a widget into named events with JSON payloads. One call
 * connects four handlers to a new drop target, and all of them get the same heap copy of the emit
 * function as their data. That copy lives exactly as long as the target.
 */
#include "shell/file_drop.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "core/json.hpp"

namespace mossling {
namespace {

// Gives an empty list when the value is null, as on entry before the preloaded data has arrived,
// or holds another type.
std::vector<std::string> paths_of(const GValue* value) {
  std::vector<std::string> paths;
  if (value == nullptr || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
  if (list == nullptr) return paths;
  GSList* files = gdk_file_list_get_files(list);
  for (GSList* f = files; f != nullptr; f = f->next) {
    // A file without a local path yields null and is skipped.
    if (char* path = g_file_get_path(G_FILE(f->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  // Frees the list nodes only; the files still belong to the GdkFileList.
  g_slist_free(files);
  return paths;
}

// Null `paths` leaves the key out, while an empty list writes "paths":[]. File names need not be
// UTF-8, so invalid bytes become U+FFFD instead of making dump throw.
std::string payload(double x, double y, const std::vector<std::string>* paths) {
  json p = {{"position", {{"x", x}, {"y", y}}}};
  if (paths != nullptr) p["paths"] = *paths;
  return p.dump(-1, ' ', false, json::error_handler_t::replace);
}

EmitJson& emitter(gpointer data) { return *static_cast<EmitJson*>(data); }

GdkDragAction on_enter(GtkDropTarget* target, double x, double y, gpointer data) {
  // Preloaded: the paths are often known on entry already.
  const std::vector<std::string> paths = paths_of(gtk_drop_target_get_value(target));
  emitter(data)("drag-enter", payload(x, y, &paths));
  return GDK_ACTION_COPY;
}

GdkDragAction on_motion(GtkDropTarget*, double x, double y, gpointer data) {
  emitter(data)("drag-over", payload(x, y, nullptr));
  return GDK_ACTION_COPY;
}

void on_leave(GtkDropTarget*, gpointer data) { emitter(data)("drag-leave", "null"); }

gboolean on_drop(GtkDropTarget*, const GValue* value, double x, double y, gpointer data) {
  const std::vector<std::string> paths = paths_of(value);
  emitter(data)("drag-drop", payload(x, y, &paths));
  return TRUE;
}

}  // namespace

void add_file_drop_target(GtkWidget* view, EmitJson emit) {
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  gtk_drop_target_set_preload(target, TRUE);
  auto* owned = new EmitJson(std::move(emit));
  // Ties the emit function to the target, whose destruction deletes it.
  g_object_set_data_full(G_OBJECT(target), "mossling-emit", owned, [](gpointer p) { delete static_cast<EmitJson*>(p); });
  g_signal_connect(target, "enter", G_CALLBACK(on_enter), owned);
  g_signal_connect(target, "motion", G_CALLBACK(on_motion), owned);
  g_signal_connect(target, "leave", G_CALLBACK(on_leave), owned);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), owned);
  // Ahead of WebKit's own handling, which would give the page no paths.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  // The widget takes over the reference to the target, so nothing is released here.
  gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(target));
}

}  // namespace mossling
