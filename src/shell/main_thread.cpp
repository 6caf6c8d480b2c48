/*
 * Runs closures on the thread that owns GLib's default main context.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace mossling {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main_thread(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // The heap copy of the closure outlives this call; GLib deletes it through the last argument
  // once the source is removed after its single run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace mossling
