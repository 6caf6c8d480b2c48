#include "proxy/proxy_commands.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "core/env.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_server.hpp"
#include "proxy/tunnel.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "proxy";

// The recorded server when its task still runs.
std::shared_ptr<ProxyServerTask> running_server(const std::shared_ptr<ProxyServerTask>& handle) {
  return handle && !handle->finished() ? handle : nullptr;
}

void print_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

constexpr std::string_view kNotRunning = "Proxy server is not running. Start the proxy first.";

// Whether `server` is ours and listens: the tunnel must not publish a port
// that some other program holds.
bool listening(const std::shared_ptr<ProxyServerTask>& server) {
  return server && !server->wait_listening() && !server->finished();
}

// The recorded URL while its cloudflared runs. A tunnel that ended by itself
// is forgotten, so that it is neither answered nor taken for running.
std::optional<std::string> live_tunnel_url(ProxyServerState& state) {
  TunnelState& tunnel = tunnel_state(state);
  std::optional<std::string> url = *tunnel.url.lock();
  if (!url) return std::nullopt;
  {
    auto slot = tunnel.child.lock();
    if (*slot) {
      Result<std::optional<ExitStatus>> exited = (*slot)->try_wait();
      if (exited && !*exited) return url;
      slot->reset();
    }
  }
  tunnel.url.lock()->reset();
  return std::nullopt;
}

void forget_tunnel(ProxyServerState& state) {
  stop_tunnel_child(state);
  tunnel_state(state).url.lock()->reset();
}

// A start in progress, from its first step until its tunnel is recorded or
// given up: a stop meanwhile (the quit among them) reaches it at any step.
class StartWindow {
 public:
  explicit StartWindow(StartingTunnel& starting) : starting_(starting) {
    std::lock_guard held(starting_.lock);
    starting_.active = true;
    starting_.stopped = starting_.closed;
    starting_.pid.reset();
  }
  ~StartWindow() {
    std::lock_guard held(starting_.lock);
    starting_.active = false;
    starting_.stopped = starting_.closed;
  }
  StartWindow(const StartWindow&) = delete;
  StartWindow& operator=(const StartWindow&) = delete;

 private:
  StartingTunnel& starting_;
};

// The worker's own outcome inside the blocking job's, so that a job that
// failed to run is told apart from a tunnel that did not start.
struct TunnelAttempt {
  Result<StartedTunnel> started;
};

Result<TunnelAttempt> run_tunnel_worker(ProxyServerState& state) {
  const std::uint16_t port = *state.port.lock();
  StartingTunnel* starting = &tunnel_state(state).starting;
  return spawn_blocking([port, starting] { return TunnelAttempt{start_tunnel(port, starting)}; });
}

// Records a started tunnel when `server` is still the recorded, listening
// server (it may have been stopped while cloudflared started); otherwise the
// new child is stopped. A child displaced from the slot is stopped too.
Result<std::string> keep_tunnel(ProxyServerState& state, const std::shared_ptr<ProxyServerTask>& server,
                                StartedTunnel tunnel) {
  const bool still_recorded = *state.server_handle.lock() == server;
  if (!still_recorded || !listening(server)) {
    stop_tunnel_process(*tunnel.child);
    return Err(std::string(kNotRunning));
  }
  // Checked and recorded under the start's lock: a stop comes either before
  // (and the child goes) or after (and finds it recorded).
  TunnelState& kept = tunnel_state(state);
  std::lock_guard held(kept.starting.lock);
  if (kept.starting.stopped) {
    stop_tunnel_process(*tunnel.child);
    return Err("Tunnel stopped while starting");
  }
  std::unique_ptr<ChildProcess> displaced = std::exchange(*kept.child.lock(), std::move(tunnel.child));
  if (displaced) stop_tunnel_process(*displaced);
  *kept.url.lock() = tunnel.url;
  return tunnel.url;
}

void auto_start_tunnel(ProxyServerState& state, const std::shared_ptr<ProxyServerTask>& server) {
  if (std::optional<std::string> error = server->wait_listening()) {
    print_stderr(fmt::format("tunnel auto-start: {} (mobile access will require manual tunnel start)", *error));
    return;
  }
  std::this_thread::sleep_for(timing().tunnel_start_delay);
  std::lock_guard single(tunnel_state(state).start_lock);
  if (std::optional<std::string> url = live_tunnel_url(state)) {
    print_stderr(fmt::format("tunnel auto-start: running at {}", *url));
    return;
  }
  StartWindow window(tunnel_state(state).starting);
  Result<TunnelAttempt> attempt = run_tunnel_worker(state);
  if (!attempt) {
    print_stderr(fmt::format("tunnel auto-start: spawn error: {}", attempt.error()));
    return;
  }
  Result<std::string> url = attempt->started ? keep_tunnel(state, server, std::move(*attempt->started))
                                             : Result<std::string>(Err(attempt->started.error()));
  if (!url) {
    print_stderr(fmt::format("tunnel auto-start: {} (mobile access will require manual tunnel start)", url.error()));
    return;
  }
  print_stderr(fmt::format("tunnel auto-start: running at {}", *url));
}

}  // namespace

void close_tunnels(ProxyServerState& state) {
  {
    StartingTunnel& starting = tunnel_state(state).starting;
    std::lock_guard held(starting.lock);
    starting.closed = true;
  }
  stop_tunnel_child(state);
}

void stop_tunnel_child(ProxyServerState& state) {
  TunnelState& tunnel = tunnel_state(state);
  stop_starting_tunnel(tunnel.starting);
  auto slot = tunnel.child.lock();
  if (!*slot) return;
  stop_tunnel_process(**slot);
  slot->reset();
}

void proxy_auto_start(std::shared_ptr<AppHandle> app) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) {
    print_stderr(fmt::format("proxy auto-start: Env error: {}", snap.error()));
    return;
  }
  const std::uint16_t gateway_port = read_gateway_port(snap->home);
  const std::uint16_t port = proxy_port_setting();
  auto task = start_proxy(gateway_port, port, [](const std::string& error) {
    print_stderr(fmt::format("proxy auto-start: server error: {}", error));
  });
  ProxyServerState& state = app->state<ProxyServerState>();
  *state.server_handle.lock() = task;
  *state.port.lock() = port;
  auto_start_tunnel(state, task);
}

namespace commands {

Result<ordered_json> get_proxy_port(CommandContext& ctx) {
  ProxyServerState& state = ctx.state<ProxyServerState>();
  auto handle = state.server_handle.lock();
  if (!running_server(*handle)) return ordered_json(0);
  return ordered_json(*state.port.lock());
}

Result<ordered_json> start_proxy_server(CommandContext& ctx) {
  ProxyServerState& state = ctx.state<ProxyServerState>();
  // The check and the recording are one step, so two overlapping starts
  // cannot both start a server.
  auto handle = state.server_handle.lock();
  if (running_server(*handle)) {
    const std::uint16_t port = *state.port.lock();
    log_info(kService, fmt::format("start_proxy_server: already running on port {}", port));
    return ordered_json(port);
  }
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  const std::uint16_t gateway_port = read_gateway_port(snap->home);
  const std::uint16_t port = proxy_port_setting();
  log_info(kService, fmt::format("start_proxy_server: starting proxy on port {} (gateway port {})",
                                 port, gateway_port));
  *handle = start_proxy(gateway_port, port, [](const std::string& error) {
    log_error(kService, fmt::format("start_proxy_server: proxy error: {}", error));
  });
  *state.port.lock() = port;
  return ordered_json(port);
}

Result<ordered_json> stop_proxy_server(CommandContext& ctx) {
  ProxyServerState& state = ctx.state<ProxyServerState>();
  std::shared_ptr<ProxyServerTask> handle = std::move(*state.server_handle.lock());
  if (running_server(handle)) {
    log_info(kService, "stop_proxy_server: aborting proxy server task");
    handle->abort();
  }
  // Nothing of ours listens on the port any more: stop publishing it.
  if (handle) forget_tunnel(state);
  return ordered_json(nullptr);
}

Result<ordered_json> start_tunnel(CommandContext& ctx) {
  ProxyServerState& state = ctx.state<ProxyServerState>();
  std::lock_guard single(tunnel_state(state).start_lock);
  if (std::optional<std::string> url = live_tunnel_url(state)) {
    log_info(kService, fmt::format("start_tunnel: tunnel already running at {}", *url));
    return ordered_json(*url);
  }
  const std::shared_ptr<ProxyServerTask> server = *state.server_handle.lock();
  if (!listening(server)) return Err(std::string(kNotRunning));
  StartWindow window(tunnel_state(state).starting);
  Result<TunnelAttempt> attempt = run_tunnel_worker(state);
  if (!attempt) return Err(attempt.error());
  if (!attempt->started) return Err(attempt->started.error());
  Result<std::string> url = keep_tunnel(state, server, std::move(*attempt->started));
  if (!url) return Err(url.error());
  return ordered_json(*url);
}

Result<ordered_json> stop_tunnel(CommandContext& ctx) {
  forget_tunnel(ctx.state<ProxyServerState>());
  log_info(kService, "stop_tunnel: tunnel stopped");
  return ordered_json(nullptr);
}

Result<ordered_json> get_tunnel_url(CommandContext& ctx) {
  std::optional<std::string> url = live_tunnel_url(ctx.state<ProxyServerState>());
  return url ? ordered_json(*url) : ordered_json(nullptr);
}

}  // namespace commands

}  // namespace mossling
