/*
 * Runs a chat message through the tidewell command line and gives the page the gateway's
 * connection settings. The message and the optional session key become one shell line, which a
 * background task runs under a time and output limit. A failed task or a timeout still comes back
 * as a command result with a text to show, while the settings command returns an error when the
 * environment or the config cannot be read.
 */
#include "chat/cli_chat.hpp"

#include <chrono>
#include <cstddef>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

// The result must stand between single quotes: each quote closes that string, adds a double-quoted
// ' and opens it again, so 'it'"'"'s' reaches the program as it's.
std::string shell_text(std::string_view text) { return replace_text(text, '\'', "'\"'\"'"); }

}  // namespace

std::string cli_chat_command_line(std::string_view message,
                                  const std::optional<std::string>& session_key) {
  // Without a key the option is left out altogether; a key that is present but empty would still
  // be passed, as --session ''.
  if (!session_key) return fmt::format("printf '%s\\n' '{}' | tidewell 2>&1", shell_text(message));
  return fmt::format("printf '%s\\n' '{}' | tidewell --session '{}' 2>&1", shell_text(message),
                     shell_text(*session_key));
}

namespace commands {

Result<ordered_json> chat_with_tidewell(CommandContext& ctx) {
  std::string line = cli_chat_command_line(ctx.text("message"), ctx.optional_text("sessionKey"));
  // Bounded in time and size: the page waits for this answer with the chat busy.
  const auto limit = timing().cli_chat_limit;
  // The task works on its own copy of the line, because the failure answer below still needs it.
  Result<BoundedShellRun> joined =
      spawn_blocking([line, limit]() { return run_shell_bounded(line, limit, kMaxShellOutput); });
  if (!joined)
    return command_result_json({std::move(line), fmt::format("Failed to join background shell task: {}", joined.error()), 1});
  BoundedShellRun run = std::move(joined).value();
  // A run can be both cut and timed out; the cut note then comes first.
  if (run.cut) add_output_note(run.result.output, kOutputCutNote);
  if (run.timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    log_warn("chat", fmt::format("chat_with_tidewell: no answer within {} s; the program was stopped", seconds));
    add_output_note(run.result.output, fmt::format("Tidewell did not answer within {} s and was stopped.", seconds));
  }
  return command_result_json(std::move(run.result));
}

Result<ordered_json> get_tidewell_chat_config(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  Result<GatewayConnectionConfig> config = read_gateway_config(*snap);
  if (!config) return Err(config.error());
  ordered_json out = ordered_json::object();
  out["base_url"] = config->base_url;
  // In clear on purpose: the page opens its own connection to the gateway.
  out["token"] = config->token ? ordered_json(*config->token) : ordered_json(nullptr);
  out["responses_enabled"] = config->responses_enabled;
  return out;
}

}  // namespace commands

}  // namespace mossling
