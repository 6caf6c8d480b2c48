/*
 * Sorts each argument after the program's name into ShellOptions; the first unknown one ends the
 * parse with an error, so no partly filled options are returned.
 */
#include <string_view>

#include <fmt/format.h>

#include "shell/deep_links.hpp"
#include "shell/shell.hpp"

namespace mossling {

Result<ShellOptions> parse_shell_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else if (is_deep_link(arg)) {
      options.deep_links.emplace_back(arg);
    } else {
      return Err{fmt::format("unknown argument: {}", arg)};
    }
  }
  return options;
}

}  // namespace mossling
