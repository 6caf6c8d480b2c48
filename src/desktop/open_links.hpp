#pragma once
// Files, folders and web links handed to the desktop's opener (xdg-open),
// started directly with the path or URL as its one argument: no shell ever
// sees the text, which comes from chat content.
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

inline constexpr const char* kOpener = "xdg-open";

// "~" alone or a leading "~/" becomes the home folder; anything else (a
// "~user/..." too) is returned as it is.
std::string expand_home(std::string_view path, std::string_view home);

// Why the opener must not be given this (expanded) path, or nothing: a NUL
// or line break in it, or a target that opening could run (an executable
// file, a .desktop, .sh, .command or .app).
std::optional<std::string> refuse_to_open(std::string_view path);

// Whether a URL is a web link: http:// or https://, in any letter case.
bool is_web_url(std::string_view url);

CommandResult open_path(std::string_view path);
CommandResult open_external_url(std::string_view url);

namespace commands {
Result<ordered_json> open_path(CommandContext& ctx);
Result<ordered_json> open_external_url(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
