#pragma once
// The commands the application answers about itself: is_debug_mode,
// get_app_dir_name, get_app_environment.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace mossling {

// The folder that holds the native sources inside a project during
// development; get_app_dir_name names the project instead.
inline constexpr std::string_view kDevSourceFolderName = "src-shell";

// The last component of cwd (its parent's when cwd is the development source
// folder); "" for the root folder or no cwd. Not valid UTF-8 → U+FFFD.
std::string app_dir_name(const std::optional<std::filesystem::path>& cwd);

// Whether the executable's canonical path lies under /Applications,
// ~/Applications or one of the install prefixes /usr, /usr/local, /opt and
// ~/.local, compared component by component.
bool running_from_applications(const std::optional<std::filesystem::path>& exe,
                               const std::optional<std::string>& home);

namespace commands {
Result<json> is_debug_mode(CommandContext& ctx);
Result<json> get_app_dir_name(CommandContext& ctx);
Result<ordered_json> get_app_environment(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
