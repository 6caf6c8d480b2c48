/*
 * Builds shell lines for the qmd tool and returns what the shell runner reports as JSON. The
 * install goes through the background runner, while the check and the status query each run under
 * a limit read from timing(). Only the status line gets the environment words, because it alone
 * has to find one particular index.
 */
#include "setup/qmd_commands.hpp"

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/timing.hpp"
#include "setup/memory_config.hpp"

namespace mossling {

std::string qmd_dir_of(std::string_view state_dir) {
  return fmt::format("{}/agents/main/qmd", state_dir);
}

std::string qmd_env_words(std::string_view qmd_dir) {
  // The folder comes from the environment: quoted so that any name stays one word.
  return fmt::format("QMD_CONFIG_DIR={} XDG_CACHE_HOME={} NO_COLOR=1 ",
                     single_quote(fmt::format("{}/xdg-config", qmd_dir)),
                     single_quote(fmt::format("{}/xdg-cache", qmd_dir)));
}

namespace commands {

Result<ordered_json> ensure_qmd_installed(CommandContext&) {
  return command_result_json(
      run_shell_in_background(fmt::format("npm install -g {}@latest 2>&1", kQmdPackage)));
}

Result<ordered_json> check_qmd_available(CommandContext&) {
  return command_result_json(run_shell_with_timeout(
      kQmdCheckLine, static_cast<std::uint64_t>(timing().setup_line_limit.count())));
}

Result<ordered_json> get_qmd_index_status(CommandContext&) {
  const std::string home = home_text().value_or("");
  // The words end in a blank, so the command follows directly. Standing before it on the same
  // line, they apply to this one qmd process only.
  const std::string line = qmd_env_words(qmd_dir_of(memory_state_dir(home))) + "qmd status";
  return command_result_json(
      run_shell_with_timeout(line, static_cast<std::uint64_t>(timing().qmd_status_limit.count())));
}

}  // namespace commands

}  // namespace mossling
