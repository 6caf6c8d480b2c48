/*
 * Extends the process environment from the runtimes folder, then launches whichever start-up hooks
 * are set, each working on its own copies.
 */
#include "app/startup.hpp"

#include <thread>

#include "app/environment_extension.hpp"
#include "app/runtimes_dir.hpp"
#include "core/env.hpp"
#include "core/runtime.hpp"

namespace mossling {

void prepare_environment() {
  (void)gog_keyring_password();
  init_runtimes_dir(resource_dir(), runtimes_dir_slot());
  if (std::optional<std::string> runtimes = runtimes_dir()) apply_environment_extension(*runtimes);
}

void start_background_work(const std::shared_ptr<AppHandle>& app, const StartupHooks& hooks) {
  std::optional<std::string> home;
  if (Result<EnvSnapshot> snap = read_env_snapshot()) home = std::move(snap->home);

  // An empty hook is skipped: called on its thread, it would throw std::bad_function_call and end
  // the process.
  if (hooks.remove_legacy_runtimes) std::thread(hooks.remove_legacy_runtimes, home).detach();
  if (hooks.install_tallyknot) std::thread(hooks.install_tallyknot).detach();
  // The captures are copies because the task may outlive both reference parameters; its shared
  // pointer keeps the handle alive.
  if (hooks.proxy_auto_start) spawn_task([start = hooks.proxy_auto_start, app] { start(app); });
  if (hooks.recover_skills) std::thread(hooks.recover_skills, home).detach();
}

}  // namespace mossling
