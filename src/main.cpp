// Start-up without the window (the window is not built yet): the managed
// state, the runtimes folder and the environment, the background work; then
// the program says where its log goes and runs until SIGINT or SIGTERM,
// running the work handed to its main thread meanwhile.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "app/recording_app_handle.hpp"
#include "app/startup.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"

namespace mossling {
namespace {

volatile std::sig_atomic_t g_quit = 0;

void on_quit_signal(int) { g_quit = 1; }

void install_quit_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int run() {
  ignore_sigpipe();
  auto state = std::make_shared<ManagedState>();
  // Before any other thread: it may change the process environment.
  prepare_environment();
  auto app = std::make_shared<RecordingAppHandle>(state);
  install_quit_handlers();
  start_background_work(app, startup_hooks());
  fmt::print("Mossling is running without a window (the window is not built yet).\n");
  fmt::print("Log: {}\n", current_log_file().string());
  fmt::print("Press Ctrl-C to quit.\n");
  std::fflush(stdout);
  while (!g_quit) app->pump_main_until([] { return g_quit != 0; }, std::chrono::milliseconds(200));
  return 0;
}

}  // namespace
}  // namespace mossling

int main() {
  try {
    return mossling::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mossling: start-up failed: %s\n", e.what());
    return 1;
  }
}
