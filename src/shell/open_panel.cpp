#include "shell/open_panel.hpp"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/utf8.hpp"

namespace mossling {
namespace {

using Done = std::function<void(AppHandle::PickedFiles)>;

// Local paths of the chosen files, in the chooser's order; a file without a
// local path (a remote location) or whose path is not text is left out.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GListModel* files = gtk_file_chooser_get_files(chooser);
  const guint count = g_list_model_get_n_items(files);
  for (guint i = 0; i < count; ++i) {
    auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
    if (char* path = g_file_get_path(file)) {
      if (is_valid_utf8(path)) paths.emplace_back(path);
      g_free(path);
    }
    g_object_unref(file);
  }
  g_object_unref(files);
  return paths;
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  (*done)(std::move(paths));
  g_object_unref(dialog);
}

}  // namespace

void show_gtk_open_panel(GtkWindow* parent, Done done) {
  if (gdk_display_get_default() == nullptr) {
    done(Err(std::string(kNoOpenPanelText)));
    return;
  }
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // `done` lives as long as the chooser; dropping it unanswered tells the
  // waiting command that the panel went away.
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_response), new Done(std::move(done)),
                        +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
                        G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace mossling
