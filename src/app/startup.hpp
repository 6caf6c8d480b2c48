#pragma once
// Start-up as far as it runs without the window. The order that matters:
// prepare_environment runs while the process still has one thread (before
// the window toolkit, the Asio workers or any task start), then
// start_background_work starts the two detached threads and the start-up task.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.hpp"

namespace mossling {

struct StartupHooks {
  // First detached thread: removes legacy runtime folders below ~/.mossling.
  // Given the home folder, or nothing without HOME.
  std::function<void(std::optional<std::string> home)> remove_legacy_runtimes;
  // Second detached thread: copies tallyknot into ~/.tidewell/bin, then
  // writes the shell PATH block.
  std::function<void()> install_tallyknot;
  // The start-up task: starts the proxy server and the public tunnel.
  std::function<void(std::shared_ptr<AppHandle>)> proxy_auto_start;
  // Third detached thread: picks up the skill installs, registrations and
  // updates that an earlier run left half done. Given the home folder, or
  // nothing without HOME.
  std::function<void(std::optional<std::string> home)> recover_skills;
};

// Reads the keyring setting once, fills the runtimes slot from the resource
// folder (logging what it found) and, when the slot is set, extends the
// process environment. Call exactly once, before any other thread exists.
void prepare_environment();

// Starts the hooks: thread 1 with the snapshot's home folder (or none), then
// thread 2, both detached, then the start-up task, then thread 3 with the
// home folder. Nothing waits for them.
// Throws std::system_error when a thread cannot be started.
void start_background_work(const std::shared_ptr<AppHandle>& app, const StartupHooks& hooks);

}  // namespace mossling
