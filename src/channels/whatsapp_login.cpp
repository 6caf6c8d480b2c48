// The WhatsApp login run in the background: configuration, the login shell,
// its two output readers and the final event.
#include <fmt/format.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "channels/channel_config.hpp"
#include "channels/whatsapp.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/line_relay.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

void emit_error(AppHandle& app, std::string text) {
  app.emit(kWhatsAppErrorEvent, json(std::move(text)));
}

// Empties the slot if it still names this login: a login started after it
// keeps its id there, so that it can still be stopped.
void clear_pid(WhatsAppLoginPid& slot, std::uint32_t pid) {
  auto stored = slot.pid.lock();
  if (*stored == pid) stored->reset();
}

}  // namespace

void run_whatsapp_login_body(const std::shared_ptr<AppHandle>& app, std::string allow_from) {
  const std::vector<std::string> senders = normalize_allow_list(allow_from);
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return emit_error(*app, fmt::format("Env error: {}", snap.error()));
  Result<bool> prepared = edit_tidewell_config(
      snap->home, [&](json& root) { return prepare_whatsapp_config(root, senders); });
  if (!prepared) return emit_error(*app, fmt::format("Config error: {}", prepared.error()));

  SpawnOptions options;
  options.argv = login_shell_argv("tidewell channels login --channel whatsapp");
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.own_process_group = true;  // stop_whatsapp_login signals the group
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return emit_error(*app, fmt::format("Failed to spawn: {}", child.error()));

  WhatsAppLoginPid& slot = app->state<WhatsAppLoginPid>();
  const auto pid = static_cast<std::uint32_t>(child->pid());
  *slot.pid.lock() = pid;
  // Every output line is out before the final event, unless something the
  // login started and left running (in a session of its own, out of reach of
  // the stop) still holds its output: that is waited on only a short grace
  // after the login ended, or the login would never end.
  auto login = std::make_shared<ChildProcess>(std::move(*child));
  auto relayed = std::make_shared<std::promise<void>>();
  std::future<void> output_ended = relayed->get_future();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread([app, login, relayed, finished] {
    relay_child_output(*login, [&](OutputPipe, std::string& line) {
      if (finished->load()) return;
      line += '\n';
      app->emit(kWhatsAppOutputEvent, json(std::move(line)));
    });
    relayed->set_value();
  }).detach();
  Result<ExitStatus> status = login->wait();
  if (status && output_ended.wait_for(timing().child_pipe_grace) != std::future_status::ready)
    log_warn("channels", "run_whatsapp_login: the login ended, but what it left running still holds its output");
  finished->store(true);
  clear_pid(slot, pid);
  if (!status) return emit_error(*app, fmt::format("Process error: {}", status.error()));
  app->emit(kWhatsAppDoneEvent, json(status->exit_code_or_one()));
}

}  // namespace mossling
