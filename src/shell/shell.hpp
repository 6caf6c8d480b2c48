#pragma once
// The desktop shell: a GTK application with one window whose web view shows
// the embedded interface and carries the page bridge. No GTK or WebKit type
// appears here.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "app/managed_state.hpp"
#include "app/startup.hpp"
#include "core/result.hpp"
#include "shell/app_config.hpp"

namespace mossling {

struct ShellOptions {
  // --automation: the window may be driven by WebKitWebDriver.
  bool automation = false;
  // "mossling://" URLs the program was opened with, in order.
  std::vector<std::string> deep_links;
  // The program a restart starts; empty: this process's file at start-up.
  std::filesystem::path install_path;
  // The unique application id; empty: the configuration's identifier.
  std::string application_id;
  // Commands served before the command table (test and benchmark programs).
  std::vector<CommandRow> extra_commands;
  // A script run in the page once it has loaded (test programs).
  std::string extra_page_script;
};

// The shell's own command-line options and deep links; anything else is
// refused with a text.
Result<ShellOptions> parse_shell_options(int argc, char** argv);

// Registers the unique application. In the first instance: builds the window
// (the page bridge hands every command call to the dispatcher), starts the
// background work of `hooks`, and runs the event loop on this thread until
// the application exits; the exit sequence has run when this returns. A
// second launch only asks the first instance to show its window again and
// hands it its deep links. When the page asked for a restart, the program
// installed at start-up's path is started in place of this process after the
// exit sequence. Returns the process exit status.
int run_shell(const AppConfig& config, ShellOptions options, std::shared_ptr<ManagedState> state,
              const StartupHooks& hooks);

}  // namespace mossling
