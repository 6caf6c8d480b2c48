// Start-up without the window (the window is not built yet): the managed
// state, the runtimes folder and the environment, the background work; then
// the program says where its log went and ends.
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

int run() {
  ignore_sigpipe();
  auto state = std::make_shared<ManagedState>();
  // Before any other thread: it may change the process environment.
  prepare_environment();
  auto app = std::make_shared<RecordingAppHandle>(state);
  start_background_work(app, startup_hooks());
  fmt::print("Mossling started without a window (the window is not built yet).\n");
  fmt::print("Log: {}\n", current_log_file().string());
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
