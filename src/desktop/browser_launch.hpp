#pragma once
// A Chromium-family browser for the gateway's browser extension: when none
// of ours runs, start the first installed one, in the profile that holds the
// extension when one does.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

struct Browser {
  std::string_view name;         // as the answers name it
  std::string_view binary;       // looked up on PATH
  std::string_view data_folder;  // below ~/.config
  std::string_view process;      // the process name pgrep -x looks for
};

// In the order of preference.
std::span<const Browser> browser_table();

// The first browser whose binary is on PATH, else the first of the table.
const Browser& choose_browser();

// The profile folder (its name) of `data_dir` that has the extension installed:
// the first entry in listing order named "Default" or "Profile …" whose
// "Secure Preferences" or "Preferences" lists an extension installed from a
// path containing "browser-extension".
std::optional<std::string> find_extension_profile(const std::filesystem::path& data_dir);

CommandResult ensure_chrome_running();

namespace commands {
Result<ordered_json> ensure_chrome_running(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
