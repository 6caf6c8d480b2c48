#include "channels/channel_plugins.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell_runner.hpp"
#include "channels/channel_config.hpp"
#include "channels/channel_setup.hpp"
#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "system";

std::string plugin_switch_line(std::string_view name, bool on) {
  return fmt::format("tidewell config set {} {}",
                     single_quote(fmt::format("plugins.entries.{}.enabled", name)),
                     on ? "true" : "false");
}

// Runs one switch line for every name, in order; the last failure is kept.
void switch_plugins(const std::vector<std::string>& names, bool on,
                    std::optional<std::string>& last_error) {
  const std::string_view verb = on ? "enable" : "disable";
  for (const std::string& name : names) {
    CommandResult r = run_shell_with_timeout(
        plugin_switch_line(name, on),
        static_cast<std::uint64_t>(timing().channel_plugin_switch_limit.count()));
    log_info(kService, fmt::format("enable_bundled_channel_plugins: {} {} exit_code={}", verb,
                                   name, r.exit_code));
    if (r.exit_code != 0) last_error = fmt::format("{} {}: {}", verb, name, r.output);
  }
}

Result<void> write_telegram_credentials(std::string_view home,
                                        const std::vector<std::string>& senders) {
  const fs::path path = telegram_allow_from_path(home);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};  // only a file the gateway made is kept in step
  Result<std::string> text = to_pretty_json(json{{"allowFrom", senders}, {"version", 1}});
  if (!text) return Err(fmt::format("JSON serialize credentials: {}", text.error()));
  // Replaced whole, so the gateway never reads half a list; private (0600)
  // whatever mode it had: it says who may talk to the assistant.
  Result<void> written = write_private_file_atomically(path, *text, FinalLink::refuse);
  if (!written)
    return Err(fmt::format("Cannot write telegram-default-allowFrom.json: {}", written.error()));
  return {};
}

CommandResult result_of(std::string command, std::string output, std::int32_t exit_code) {
  return CommandResult{std::move(command), std::move(output), exit_code};
}

CommandResult run_logout_line(std::string_view channel) {
  return run_shell_with_timeout(fmt::format("tidewell channels logout --channel {}", channel),
                                static_cast<std::uint64_t>(timing().channel_command_limit.count()));
}

// A log-out of Telegram also ends a set-up under way (the page's cancel): what
// that set-up changed goes back where it is still as it was left. It runs
// after the set-up steps asked for before it and steps aside for those asked
// for after it, so a cancel never takes out the token of a newer set-up.
CommandResult logout_telegram(std::string_view home) {
  ChannelSetUpCall call = begin_channel_setup_call(home, "telegram");
  ChannelSetUpHold held = call.hold();
  if (!call.is_latest())
    return result_of("logout_channel", "A newer Telegram set-up took the place of this log-out.", 1);
  CommandResult r = run_logout_line("telegram");
  if (r.exit_code == 0) {
    std::error_code ignored;
    fs::remove(telegram_allow_from_path(home), ignored);
  }
  if (Result<bool> put_back = held.put_back_all(); !put_back)
    log_warn(kService, fmt::format("logout_channel: the Telegram set-up's changes stay: {}", put_back.error()));
  return r;
}

}  // namespace

Result<void> replace_channel_allowlist(std::string_view home, std::string_view channel,
                                       const std::vector<std::string>& senders) {
  Result<bool> edited = edit_tidewell_config(home, [&](json& root) -> Result<bool> {
    Result<json*> entry = channel_entry(
        root, channel, json{{"dmPolicy", "allowlist"}, {"allowFrom", json::array()}});
    if (!entry) return Err(entry.error());
    (**entry)["allowFrom"] = senders;
    return true;
  });
  if (!edited) return Err(edited.error());
  if (channel == "telegram") return write_telegram_credentials(home, senders);
  return {};
}

namespace commands {

Result<ordered_json> enable_bundled_channel_plugins(CommandContext& ctx) {
  const std::vector<std::string>& names = ctx.text_list("channels");
  log_info(kService,
           fmt::format("enable_bundled_channel_plugins: channels={}", names));
  std::optional<std::string> last_error;
  switch_plugins(names, false, last_error);
  std::this_thread::sleep_for(timing().channel_plugin_reenable_pause);
  switch_plugins(names, true, last_error);
  if (last_error) return command_result_json(result_of("enable_bundled_channel_plugins", *last_error, 1));
  return command_result_json(result_of("enable_bundled_channel_plugins",
                                       fmt::format("Re-enabled plugins: {}", fmt::join(names, ", ")),
                                       0));
}

Result<ordered_json> set_channel_allowlist(CommandContext& ctx) {
  std::vector<std::string> senders = normalize_allow_list(ctx.text("allowFrom"));
  // The job answers its own failure as a text; a job that could not finish
  // (an exception escaped it) is spawn_blocking's error.
  Result<std::optional<std::string>> job =
      spawn_blocking([channel = ctx.text("channel"),
                      senders = std::move(senders)]() -> std::optional<std::string> {
        Result<EnvSnapshot> snap = read_env_snapshot();
        if (!snap) return snap.error();
        Result<void> replaced = replace_channel_allowlist(snap->home, channel, senders);
        if (!replaced) return replaced.error();
        return std::nullopt;
      });
  std::optional<std::string> error =
      job ? *job : std::optional<std::string>(fmt::format("spawn_blocking: {}", job.error()));
  if (error)
    return command_result_json(result_of("set_channel_allowlist", fmt::format("Error: {}", *error), 1));
  return command_result_json(result_of("set_channel_allowlist", "Allowlist updated.", 0));
}

Result<ordered_json> logout_channel(CommandContext& ctx) {
  const std::string& channel = ctx.text("channel");
  if (channel != "whatsapp" && channel != "telegram")
    return command_result_json(result_of("logout_channel", "Invalid channel", 1));
  if (channel == "telegram") {
    if (Result<EnvSnapshot> snap = read_env_snapshot()) return command_result_json(logout_telegram(snap->home));
  }
  return command_result_json(run_logout_line(channel));
}

}  // namespace commands
}  // namespace mossling
