// The WhatsApp login run in the background: configuration, the login shell,
// its two output readers and the final event.
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// The login's shell leads its own group: the signal reaches the login
// program too, and whatever it started. As group ids, 0 and 1 would mean our
// own group and every process: never signal those.
void end_login_group(std::uint32_t pid) {
  if (pid > 1) (void)::kill(-static_cast<pid_t>(pid), SIGTERM);
}

// Takes the login's note away: it has ended, or never started.
void forget_login(WhatsAppLoginPid& logins, std::uint64_t login) {
  std::erase_if(*logins.logins.lock(), [&](const WhatsAppLoginPid::Login& l) { return l.id == login; });
}

// Notes the running shell's pid with the login; a stop that came before ends it now.
void note_login_running(WhatsAppLoginPid& logins, std::uint64_t login, std::uint32_t pid) {
  auto held = logins.logins.lock();
  for (WhatsAppLoginPid::Login& l : *held) {
    if (l.id != login) continue;
    l.pid = pid;
    if (l.stopped) end_login_group(pid);
  }
}

// Returns once the child has ended, leaving it unreaped (without a pidfd,
// at once: the reap then follows as before).
void wait_for_end_unreaped(const ChildProcess& child) {
  if (child.pidfd() < 0) return;
  pollfd ended{child.pidfd(), POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::uint64_t note_whatsapp_login(WhatsAppLoginPid& logins) {
  const std::uint64_t id = logins.next_id.fetch_add(1);
  logins.logins.lock()->push_back({id, std::nullopt, false});
  return id;
}

void stop_whatsapp_logins(WhatsAppLoginPid& logins) {
  auto held = logins.logins.lock();
  for (WhatsAppLoginPid::Login& l : *held) {
    l.stopped = true;
    if (l.pid) end_login_group(*l.pid);
  }
}

bool run_whatsapp_login_body(const std::shared_ptr<AppHandle>& app, std::string allow_from, std::uint64_t login_id) {
  WhatsAppLoginPid& slot = app->state<WhatsAppLoginPid>();
  const std::vector<std::string> senders = normalize_allow_list(allow_from);
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) {
    forget_login(slot, login_id);
    emit_error(*app, fmt::format("Env error: {}", snap.error()));
    return false;
  }
  Result<bool> prepared = edit_tidewell_config(
      snap->home, [&](json& root) { return prepare_whatsapp_config(root, senders); });
  if (!prepared) {
    forget_login(slot, login_id);
    emit_error(*app, fmt::format("Config error: {}", prepared.error()));
    return false;
  }

  SpawnOptions options;
  options.argv = login_shell_argv("tidewell channels login --channel whatsapp");
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.own_process_group = true;  // stop_whatsapp_login signals the group
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) {
    forget_login(slot, login_id);
    emit_error(*app, fmt::format("Failed to spawn: {}", child.error()));
    return false;
  }
  note_login_running(slot, login_id, static_cast<std::uint32_t>(child->pid()));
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
  // The note goes once the shell has ended but before it is reaped: while
  // a stop can still find the group id, it is still the login's.
  wait_for_end_unreaped(*login);
  forget_login(slot, login_id);
  Result<ExitStatus> status = login->wait();
  if (status && output_ended.wait_for(timing().child_pipe_grace) != std::future_status::ready)
    log_warn("channels", "run_whatsapp_login: the login ended, but what it left running still holds its output");
  finished->store(true);
  if (!status) {
    emit_error(*app, fmt::format("Process error: {}", status.error()));
    return false;
  }
  app->emit(kWhatsAppDoneEvent, json(status->exit_code_or_one()));
  return status->exit_code_or_one() == 0;
}

}  // namespace mossling
