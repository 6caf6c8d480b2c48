#include "channels/whatsapp.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "channels/channel_config.hpp"
#include "channels/channel_setup.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

ordered_json linked_answer(bool linked, std::string allow_from) {
  ordered_json out = ordered_json::object();
  out["linked"] = linked;
  out["allowFrom"] = std::move(allow_from);
  return out;
}

bool creds_present(std::string_view home) {
  struct stat st {};
  if (::stat(whatsapp_creds_path(home).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size >= 2;
}

// Which credentials file is there, as far as telling a new one from the one
// before goes; nullopt when there is none.
std::optional<std::tuple<dev_t, ino_t, off_t, std::int64_t, long>> creds_identity(std::string_view home) {
  struct stat st {};
  if (::stat(whatsapp_creds_path(home).c_str(), &st) != 0) return std::nullopt;
  return std::tuple(st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec);
}

// The values a login's preparation writes, which a login that does not link
// puts back.
const std::vector<JsonPath> kSetUpValues = {
    {"plugins", "entries", "whatsapp", "enabled"},
    {"channels", "whatsapp", "dmPolicy"},
    {"channels", "whatsapp", "allowFrom"},
};

}  // namespace

void run_whatsapp_setup(std::string_view home, const std::function<bool()>& login,
                        const std::vector<std::string>& senders) {
  ChannelSetUpCall call = begin_channel_setup_call(home, "whatsapp");
  // Prepared here, where what it changes is noted; the login's own
  // preparation then finds nothing left to do. A failure is the login's to
  // report, as it meets the same one.
  (void)call.hold().edit_config(kSetUpValues, [&](json& root) { return prepare_whatsapp_config(root, senders); });
  const auto creds_before = creds_identity(home);
  const bool ended_well = login();
  ChannelSetUpHold held = call.hold();
  // Linked: the set-up is the user's channel now. Stopped or failed: what it
  // changed goes back, unless a later login took it over meanwhile. The
  // credentials of an account linked before are no sign that this login
  // linked: a stopped re-run of the set-up must not keep its senders.
  const bool linked = creds_present(home) && (ended_well || creds_identity(home) != creds_before);
  if (linked) {
    held.settle_own();
  } else if (Result<bool> put_back = held.put_back_own(); !put_back) {
    log_warn("channels", fmt::format("run_whatsapp_login: the set-up's changes stay: {}", put_back.error()));
  }
}

ordered_json check_whatsapp_linked(std::string_view home) {
  if (!creds_present(home)) return linked_answer(false, "");
  std::optional<json> root = read_channel_config(home);
  const json* list =
      root ? find_json_path(*root, {"channels", "whatsapp", "allowFrom"}) : nullptr;
  return linked_answer(true, list != nullptr ? join_senders(text_elements(*list)) : "");
}

Result<bool> prepare_whatsapp_config(json& root, const std::vector<std::string>& senders) {
  bool changed = enable_plugin_entry(root, "whatsapp");
  bool created = false;
  Result<json*> whatsapp = channel_entry(
      root, "whatsapp", json{{"dmPolicy", "allowlist"}, {"allowFrom", json::array()}}, &created);
  if (!whatsapp) return Err(whatsapp.error());
  changed = changed || created;
  json& entry = **whatsapp;
  if (!entry.contains("allowFrom")) entry["allowFrom"] = json::array();  // no change by itself
  json& list = entry["allowFrom"];
  // A list of another type is the user's own doing; it is left as it is.
  if (!list.is_array()) return changed;
  for (const std::string& sender : senders) {
    if (std::find(list.begin(), list.end(), json(sender)) != list.end()) continue;
    list.push_back(sender);
    changed = true;
  }
  return changed;
}

namespace commands {

Result<ordered_json> check_whatsapp_linked(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return linked_answer(false, "");
  return mossling::check_whatsapp_linked(snap->home);
}

Result<void> run_whatsapp_login(CommandContext& ctx) {
  const std::uint64_t login = note_whatsapp_login(ctx.state<WhatsAppLoginPid>());
  spawn_task([app = ctx.app_ptr(), allow_from = ctx.text("allowFrom"), login] {
    Result<EnvSnapshot> snap = read_env_snapshot();
    if (!snap) return (void)run_whatsapp_login_body(app, allow_from, login);
    run_whatsapp_setup(snap->home, [&] { return run_whatsapp_login_body(app, allow_from, login); },
                       normalize_allow_list(allow_from));
  });
  return {};
}

Result<void> stop_whatsapp_login(CommandContext& ctx) {
  stop_whatsapp_logins(ctx.state<WhatsAppLoginPid>());
  return {};
}

Result<ordered_json> launch_terminal_whatsapp_login(CommandContext&) {
  return command_result_json(run_shell_with_timeout(
      "osascript -e 'tell application \"Terminal\" to activate' -e 'tell application "
      "\"Terminal\" to do script \"tidewell channels login --channel whatsapp\"'",
      static_cast<std::uint64_t>(timing().channel_command_limit.count())));
}

}  // namespace commands
}  // namespace mossling
