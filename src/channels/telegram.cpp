#include "channels/telegram.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/shell_runner.hpp"
#include "channels/channel_config.hpp"
#include "channels/channel_setup.hpp"
#include "channels/telegram_bot_api.hpp"
#include "core/env.hpp"
#include "core/redact.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

ordered_json configured_answer(bool configured, std::string allow_from) {
  ordered_json out = ordered_json::object();
  out["configured"] = configured;
  out["allowFrom"] = std::move(allow_from);
  return out;
}

bool telegram_is_configured(const json& root) {
  const json* enabled = find_json_path(root, {"plugins", "entries", "telegram", "enabled"});
  if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>()) return false;
  const json* telegram = find_json_path(root, {"channels", "telegram"});
  if (telegram == nullptr || !telegram->is_object() || !telegram->contains("dmPolicy"))
    return false;
  const std::string* token = find_json_text(*telegram, {"botToken"});
  return token != nullptr && !token->empty();
}

// The senders of the gateway's credentials file; nothing when it is missing,
// not strict JSON or of another shape.
std::vector<std::string> credential_senders(std::string_view home) {
  Result<std::string> text = read_text_file(telegram_allow_from_path(home));
  if (!text) return {};
  Result<json> root = parse_json(*text);
  if (!root) return {};
  const json* list = find_json_path(*root, {"allowFrom"});
  return list != nullptr ? text_elements(*list) : std::vector<std::string>{};
}

std::uint64_t channel_limit_secs() {
  return static_cast<std::uint64_t>(timing().channel_command_limit.count());
}

CommandResult failure(std::string command, std::string output) {
  return CommandResult{std::move(command), std::move(output), 1};
}

// The configuration an added channel needs: the plugin entry on,
// channels.telegram present with dmPolicy "pairing". The file is written
// only when that changed anything.
Result<bool> ensure_telegram_channel_config(json& root) {
  bool changed = enable_plugin_entry(root, "telegram");
  bool created = false;
  Result<json*> telegram = channel_entry(
      root, "telegram", json{{"dmPolicy", "pairing"}, {"allowFrom", json::array()}}, &created);
  if (!telegram) return Err(telegram.error());
  changed = changed || created;
  json& entry = **telegram;
  auto policy = entry.find("dmPolicy");
  if (policy == entry.end() || *policy != "pairing") {
    entry["dmPolicy"] = "pairing";
    changed = true;
  }
  return changed;
}

// The gateway takes the token only on its command line; the answer shows
// the line with the token hidden.
CommandResult run_channels_add(const std::string& token) {
  constexpr std::string_view kLine =
      "tidewell channels add --channel telegram --account default --name \"Telegram\" --token {}";
  CommandResult r =
      run_shell_with_timeout(fmt::format(fmt::runtime(kLine), single_quote(token)),
                             channel_limit_secs());
  r.command = fmt::format(fmt::runtime(kLine), token.empty() ? "''" : "'***'");
  // The page shows the output in its set-up log: an error that repeats the
  // command line must not show the token.
  r.output = masked(std::move(r.output), token);
  return r;
}

// The values the set-up writes, itself or through the gateway's command line,
// which a cancel or a failure puts back. The token is the log-out's to take
// out: it is never noted down.
const std::vector<JsonPath> kSetUpValues = {
    {"plugins", "entries", "telegram", "enabled"},
    {"channels", "telegram", "dmPolicy"},
    {"channels", "telegram", "allowFrom"},
    {"channels", "telegram", "name"},
};

// A later set-up (or its cancel) was asked for while this one waited: it
// steps aside, with what it changed put back, so that its late token never
// takes the place of the newer one.
CommandResult stepped_aside(ChannelSetUpHold& held) {
  (void)held.put_back_own();
  return failure("add_telegram_channel", "A newer Telegram set-up took the place of this one.");
}

// The steps after the token check, one set-up at a time. A step that fails
// puts back what the earlier ones changed, where it is still as they left it.
CommandResult add_telegram_channel_steps(const ChannelSetUpCall& call, const std::string& token) {
  ChannelSetUpHold held = call.hold();
  if (!call.is_latest()) return stepped_aside(held);
  Result<bool> edited = held.edit_config(kSetUpValues, ensure_telegram_channel_config);
  if (!edited) return failure("ensure_telegram_channel_config", fmt::format("Config error: {}", edited.error()));
  CommandResult enabled;
  held.note_step(kSetUpValues, [&] {
    enabled = run_shell_with_timeout("tidewell config set plugins.entries.telegram.enabled true",
                                     channel_limit_secs());
  });
  if (enabled.exit_code != 0) {
    (void)held.put_back_own();
    return failure("enable telegram plugin", fmt::format("Failed to enable telegram plugin: {}", enabled.output));
  }
  if (!call.is_latest()) return stepped_aside(held);
  CommandResult added;
  held.note_step(kSetUpValues, [&] { added = run_channels_add(token); });
  if (added.exit_code != 0) (void)held.put_back_own();
  return added;
}

}  // namespace

ordered_json check_telegram_configured(std::string_view home) {
  std::optional<json> root = read_channel_config(home);
  if (!root || !telegram_is_configured(*root)) return configured_answer(false, "");
  const json* listed = find_json_path(*root, {"channels", "telegram", "allowFrom"});
  std::vector<std::string> senders = listed != nullptr ? text_elements(*listed)
                                                       : std::vector<std::string>{};
  for (std::string& sender : credential_senders(home)) {
    if (std::find(senders.begin(), senders.end(), sender) == senders.end())
      senders.push_back(std::move(sender));
  }
  return configured_answer(true, join_senders(senders));
}

bool is_valid_pairing_code(std::string_view code) {
  return !code.starts_with('-') && is_letters_digits_or(code, U"-");
}

namespace commands {

Result<ordered_json> check_telegram_configured(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return configured_answer(false, "");
  return mossling::check_telegram_configured(snap->home);
}

Result<ordered_json> verify_telegram_token(CommandContext& ctx) {
  return command_result_json(telegram_get_me(ctx.text("token"), timing().channel_command_limit).result);
}

Result<ordered_json> add_telegram_channel(CommandContext& ctx) {
  const std::string& token = ctx.text("token");
  Result<EnvSnapshot> snap = read_env_snapshot();
  // Numbered before the token check, in the order the page asked.
  std::optional<ChannelSetUpCall> call;
  if (snap) call = begin_channel_setup_call(snap->home, "telegram");
  TelegramTokenCheck check = telegram_get_me(token, timing().channel_command_limit);
  if (check.verdict == TelegramTokenCheck::Verdict::refused)
    return command_result_json(
        failure("verify telegram token", "Invalid bot token. Please check and try again."));
  if (check.verdict != TelegramTokenCheck::Verdict::accepted)
    return command_result_json(failure("verify telegram token", check.result.output));
  if (!snap)
    return command_result_json(
        failure("add_telegram_channel", fmt::format("Env error: {}", snap.error())));
  CommandResult added = add_telegram_channel_steps(*call, token);
  // The channel line puts the bot token in a file the gateway leaves in its
  // mode, which our own edits only set when they changed something.
  make_tidewell_config_private(snap->home);
  return command_result_json(added);
}

Result<ordered_json> list_telegram_pairing(CommandContext&) {
  // The page parses the list whole: one past the bound is a failure that says so.
  std::string line = "tidewell pairing list telegram --json";
  Result<CommandResult> listed =
      run_shell_for_document(line, timing().channel_command_limit, {.what = "pairing list"});
  if (!listed) return command_result_json({std::move(line), listed.error(), 1});
  return command_result_json(std::move(listed).value());
}

Result<ordered_json> approve_telegram_pairing(CommandContext& ctx) {
  std::string code(trim_unicode_ws(ctx.text("code")));
  std::erase(code, '"');
  if (!is_valid_pairing_code(code))
    return command_result_json(failure("approve_telegram_pairing", "Invalid pairing code format."));
  CommandResult approved = run_shell_with_timeout(
      fmt::format("tidewell pairing approve telegram {} --notify", single_quote(code)),
      channel_limit_secs());
  // The first approved sender completes the set-up.
  if (approved.exit_code == 0) {
    if (Result<EnvSnapshot> snap = read_env_snapshot()) settle_channel_setup(snap->home, "telegram");
  }
  return command_result_json(approved);
}

}  // namespace commands
}  // namespace mossling
