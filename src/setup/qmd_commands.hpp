#pragma once
// The qmd search tool behind the qmd memory back-end: installing it through
// npm, checking that it runs, and the state of the main agent's index.
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// The npm package that provides the `qmd` command.
inline constexpr const char* kQmdPackage = "@tobilu/qmd";
inline constexpr const char* kQmdCheckLine = "command -v qmd && qmd --version 2>&1";

// The main agent's qmd folder in the state folder.
std::string qmd_dir_of(std::string_view state_dir);

// The environment words in front of every qmd line, so that qmd keeps its
// configuration and index in the main agent's qmd folder:
// "QMD_CONFIG_DIR='<dir>/xdg-config' XDG_CACHE_HOME='<dir>/xdg-cache' NO_COLOR=1 ".
std::string qmd_env_words(std::string_view qmd_dir);

namespace commands {
// npm's global install of the package, no time limit.
Result<ordered_json> ensure_qmd_installed(CommandContext& ctx);
Result<ordered_json> check_qmd_available(CommandContext& ctx);
// "qmd status" for <state>/agents/main/qmd; without HOME the state folder is
// "/.tidewell" unless TIDEWELL_STATE_DIR names one.
Result<ordered_json> get_qmd_index_status(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
