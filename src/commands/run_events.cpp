#include "commands/run_events.hpp"

#include <algorithm>
#include <csignal>
#include <mutex>

#include <fmt/format.h>

#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/child_registry.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "gateway/gateway_child.hpp"
#include "gateway/port_listeners.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_commands.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "gateway";

void ignore_signal(int) {}

// While it lives, a SIGTERM sent to this process (someone quitting it again)
// is caught and dropped, so that the sequence always runs to its end. A
// handler rather than SIG_IGN: programs we start meanwhile get the default
// action back at exec, and the handler we replace (the window's) returns.
class SigtermShield {
 public:
  SigtermShield() {
    struct sigaction quiet {};
    quiet.sa_handler = ignore_signal;
    quiet.sa_flags = SA_RESTART;
    sigemptyset(&quiet.sa_mask);
    installed_ = ::sigaction(SIGTERM, &quiet, &saved_) == 0;
  }
  ~SigtermShield() {
    if (installed_) ::sigaction(SIGTERM, &saved_, nullptr);
  }
  SigtermShield(const SigtermShield&) = delete;
  SigtermShield& operator=(const SigtermShield&) = delete;

 private:
  struct sigaction saved_ {};
  bool installed_ = false;
};

}  // namespace

RunEventReply handle_run_event(AppHandle& app, const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::close_requested:
      app.hide_window(event.label);
      return RunEventReply::prevent_default;
    case RunEvent::Kind::reopened:
      app.show_window("main");
      app.focus_window("main");
      return RunEventReply::proceed;
    case RunEvent::Kind::exited:
      run_exit_sequence(app);
      return RunEventReply::proceed;
    case RunEvent::Kind::exit_requested:
    case RunEvent::Kind::other:
      return RunEventReply::proceed;
  }
  return RunEventReply::proceed;
}

void shutdown_gateway_child(GatewayState& state) {
  (*state.watchdog_cancel.lock())->store(true, std::memory_order_relaxed);
  log_info(kService, "shutdown_gateway_child: entry");
  (*state.log_tail_stop.lock())->store(true, std::memory_order_relaxed);
  auto slot = state.child->lock();
  if (!*slot) {
    log_info(kService, "shutdown_gateway_child: no child process to stop");
    return;
  }
  kill_and_reap_child("shutdown_gateway_child", **slot);
  slot->reset();
  log_info(kService, "shutdown_gateway_child: child process stopped");
}

// Ends the Tidewell gateways that listen on `port`, and nothing else there.
static void stop_gateway_listeners(std::uint16_t port, std::uint64_t limit_secs) {
  std::string line = port_listeners_command(port);
  log_info(kService, fmt::format("shutdown_gateway_sync: running cleanup command: {}", line));
  CommandResult r = run_shell_with_timeout(std::move(line), limit_secs);
  log_info(kService, fmt::format("shutdown_gateway_sync: cleanup result: exit_code={}, output={}",
                                 r.exit_code, r.output));
  // Only a gateway is asked to end: a client of it has no listening socket,
  // and another program that listens there is the user's own.
  for (pid_t pid : parse_process_ids(r.output)) {
    ListenerOutcome outcome = stop_listener_if_gateway(pid, port);
    const std::string message = fmt::format("shutdown_gateway_sync: {}", outcome.text);
    if (outcome.gateway) {
      log_info(kService, message);
    } else {
      log_warn(kService, message);
    }
  }
}

void shutdown_gateway_sync(std::uint64_t limit_secs, const std::vector<std::uint16_t>& restarted_on) {
  std::vector<std::uint16_t> ports{configured_gateway_port()};
  for (std::uint16_t port : restarted_on)
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  for (std::uint16_t port : ports) stop_gateway_listeners(port, limit_secs);
}

void run_exit_sequence(AppHandle& app) {
  SigtermShield shield;
  GatewayState& gateway = app.state<GatewayState>();
  {
    // A start or a respawn that has not spawned yet sees this before it does.
    std::lock_guard spawning(*gateway.spawn_lock);
    gateway.quitting = true;
    (*gateway.watchdog_cancel.lock())->store(true, std::memory_order_relaxed);
  }
  // Nothing new starts from here on (but the clean-up lines below, from this
  // thread); what runs is asked to end, a gateway restart is let finish so
  // that its gateway listens where the port clean-up looks, and within the
  // cancel's grace in all whatever is left is killed. No clean-up script
  // runs and no skill operation is settled here: their records stay for
  // the next start.
  ChildRegistry& children = *app.state().children;
  children.close();
  log_info(kService, "run_exit_sequence: ending the children we started");
  children.end_all(timing().skill_cancel_grace);
  shutdown_gateway_child(gateway);
  const std::vector<std::uint16_t> restarted_on = *gateway.restarted_on.lock();
  shutdown_gateway_sync(kListenerLookupLimitSecs, restarted_on);
  close_tunnels(app.state<ProxyServerState>());
}

}  // namespace mossling
