#pragma once
// Files, folders and web links handed to the desktop's opener (xdg-open),
// started directly with the path or URL as its one argument: no shell ever
// sees the text, which comes from chat content. The opener starts in a
// session of its own and is never killed: without a desktop environment it
// runs the viewer or browser itself and becomes it. Both commands answer
// when it ends or after a short wait, whichever comes first.
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

inline constexpr const char* kOpener = "xdg-open";

// Whether a URL is a web link: http:// or https://, in any letter case.
bool is_web_url(std::string_view url);

CommandResult open_path(std::string_view path);
CommandResult open_external_url(std::string_view url);

namespace commands {
Result<ordered_json> open_path(CommandContext& ctx);
Result<ordered_json> open_external_url(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
