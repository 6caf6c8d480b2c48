#pragma once
// The thread that runs the GLib main loop, and the one way other threads hand
// it work that touches the window's objects.
#include <functional>

namespace mossling {

// True on the thread that runs the GLib main loop.
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else queued to the
// main loop. Never on the calling thread otherwise, even while the main loop
// sits between two iterations (where g_main_context_invoke would run it in
// place).
void run_on_main_thread(std::function<void()> fn);

}  // namespace mossling
