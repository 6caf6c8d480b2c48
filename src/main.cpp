// The program's entry: start-up in its fixed order, then the window's event
// loop on the main thread until the application exits.
//
//   1. the managed-state records, created empty (the window registers the
//      dispatcher as the handler of every page call);
//   2. the application configuration, built on a thread with an 8 MiB stack;
//   3. the runtimes folder, the environment extension and the page engine's
//      options, while this is the only thread (before GTK, D-Bus or any
//      worker starts);
//   4. the window: the unique application, the background threads and the
//      start-up task, the event loop; the exit sequence when it ends.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "app/managed_state.hpp"
#include "commands/startup_hooks.hpp"
#include "core/child_process.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"

namespace mossling {
namespace {

int run(int argc, char** argv) {
  // Some fifty threads live here, nearly all idle, and glibc would give each
  // one that allocates an arena of its own, pages and all. A few arenas serve
  // them (each thread's own cache takes the common small sizes first).
  mallopt(M_ARENA_MAX, 4);
  ignore_sigpipe();
  Result<ShellOptions> options = parse_shell_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "mossling: %s\n", options.error().c_str());
    return 2;
  }
  auto state = std::make_shared<ManagedState>();
  Result<AppConfig> config = generate_app_configuration_on_large_stack();
  if (!config) {
    std::fprintf(stderr, "mossling: %s\n", config.error().c_str());
    return 101;
  }
  prepare_environment();
  return run_shell(*config, std::move(*options), state, startup_hooks());
}

}  // namespace
}  // namespace mossling

int main(int argc, char** argv) {
  try {
    return mossling::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mossling: error while building Mossling: %s\n", e.what());
    return 1;
  }
}
