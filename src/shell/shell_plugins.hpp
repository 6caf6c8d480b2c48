#pragma once
// The shell's plugin operations the page may call: the deep link that opened
// the application, the restart, and the signed updater. No GTK here; the
// window hands in what only it can do (quit for a restart).
//
//   deep_link.get_current          the launch's deep links, or null
//   process.restart                resolves, then the application restarts
//   updater.check                  {version, body, date} or null
//   updater.download {version, id}             progress events, resolves null
//   updater.install {version}                  installs what was downloaded
//   updater.download_and_install {version, id} both
//
// Download progress travels as "updater://download-progress" events with the
// payload {id, event: "Started" | "Progress" | "Finished", data}, `id` being
// the one the page passed, all before the operation's answer.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/update_settings.hpp"

namespace mossling {

inline constexpr std::string_view kUpdateProgressEvent = "updater://download-progress";

struct PluginSetup {
  std::string current_version;
  std::filesystem::path install_path;
  std::vector<std::string> launch_links;
  Result<UpdateSettings> update_settings = Err{"the updater is not set up"};
  // Main thread: ends the run loop through the exit sequence and restarts.
  std::function<void()> restart;
};

class ShellPlugins {
 public:
  explicit ShellPlugins(PluginSetup setup);
  ~ShellPlugins();
  ShellPlugins(const ShellPlugins&) = delete;
  ShellPlugins& operator=(const ShellPlugins&) = delete;

  // Main thread. Answers `op` (now or later, from another thread) and returns
  // true when it is one of the operations above; false for any other.
  bool handle(const std::string& op, const json& args, Responder& responder, const std::shared_ptr<AppHandle>& app);

  // Deep links a later launch handed over: one event with their list.
  static void deliver_deep_links(AppHandle& app, const std::vector<std::string>& links);

 private:
  struct UpdaterState;
  void start_download(const json& args, Responder responder, const std::shared_ptr<AppHandle>& app, bool install);
  void install(const json& args, Responder responder);

  PluginSetup setup_;
  std::shared_ptr<UpdaterState> updater_;
};

}  // namespace mossling
