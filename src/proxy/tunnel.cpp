/*
 * Starts a cloudflared child that publishes a local port, learns its public address from the lines
 * it prints, and kills it on request. start_tunnel blocks while it scans the child's standard
 * error; once the address is found, the pipe goes to a background task and the child to the
 * caller. Meanwhile another thread may call stop_starting_tunnel: the two meet only in
 * StartingTunnel, whose lock guards the stop flag and the process id.
 */
#include "proxy/tunnel.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "core/child_process.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"

namespace mossling {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kService = "proxy";

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Relies on the exit status of `which`, so a system without `which` itself counts as one without
// cloudflared.
bool cloudflared_installed() {
  SpawnOptions o;
  o.argv = {"which", "cloudflared"};
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  Result<ChildProcess> which = ChildProcess::spawn(o);
  if (!which) return false;
  Result<ExitStatus> status = which->wait();
  return status && status->success();
}

// Reads lines from `fd` until one holds the address, the stream ends or
// fails, a line is not UTF-8, or the deadline passes. A line is cut at 64 KiB
// as any child's (LineReader): one without an end costs no more than that.
std::optional<std::string> scan_for_url(int fd, Clock::time_point deadline) {
  auto wait = [&] {
    for (;;) {
      // Rounded up: with 0.4 ms left, cutting down would give 0 and end the wait early. The time
      // left is worked out again after each interrupted poll, so signals cannot lengthen the wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
  };
  LineReader lines(fd, wait);
  for (std::string line; lines.next(line);) {
    // The deadline is checked for each line too, so lines handed out without a wait cannot stretch
    // the search.
    if (Clock::now() >= deadline || !lines.utf8()) return std::nullopt;
    if (std::optional<std::string> url = find_tunnel_url(line)) return url;
  }
  return std::nullopt;
}

// cloudflared keeps writing for as long as it runs: read and drop it, so that
// it never blocks on a full pipe or meets a closed one.
void drain_in_background(UniqueFd fd) {
  // The task's share keeps the descriptor open after this function returns, until the read reports
  // the end or an error.
  auto shared = std::make_shared<UniqueFd>(std::move(fd));
  spawn_task([shared] {
    char chunk[16384];
    while (true) {
      const ssize_t n = ::read(shared->get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
    }
  });
}

}  // namespace

TunnelState& tunnel_state(ProxyServerState& proxy) {
  // Threads that race for the first call all get the same state.
  std::call_once(proxy.tunnel_made, [&] { proxy.tunnel = std::make_shared<TunnelState>(); });
  return *proxy.tunnel;
}

std::optional<std::string> find_tunnel_url(std::string_view line) {
  constexpr std::string_view kScheme = "https://";
  for (std::size_t at = line.find(kScheme); at != std::string_view::npos; at = line.find(kScheme, at + 1)) {
    std::size_t end = at + kScheme.size();
    const std::size_t label = end;
    while (end < line.size() && is_label_char(line[end])) ++end;
    const std::string_view rest = line.substr(end);
    // The label must not be empty, and a dot must stand between it and the domain.
    if (end > label && rest.starts_with('.') && rest.substr(1).starts_with(kQuickTunnelDomain)) {
      return std::string(line.substr(at, end + 1 + kQuickTunnelDomain.size() - at));
    }
  }
  return std::nullopt;
}

Result<StartedTunnel> start_tunnel(std::uint16_t port, StartingTunnel* starting) {
  if (!cloudflared_installed()) return Err("cloudflared not found. Install cloudflared from its makers' Linux packages");
  if (starting) {
    std::lock_guard held(starting->lock);
    if (starting->stopped) return Err("Tunnel stopped while starting");
  }
  const std::string local_url = fmt::format("http://localhost:{}", port);
  log_info(kService, fmt::format("start_tunnel: launching cloudflared tunnel --url {}", local_url));
  SpawnOptions o;
  o.argv = {"cloudflared", "tunnel", "--url", local_url};
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::pipe;
  Result<ChildProcess> spawned = ChildProcess::spawn(o);
  if (!spawned) return Err(fmt::format("Failed to spawn cloudflared: {}", spawned.error()));
  auto child = std::make_unique<ChildProcess>(std::move(spawned).value());
  if (starting) {
    // A stop that came after the first check found no process id and so killed nothing; the new
    // child has to be ended here. Checking the flag and recording the id under one lock leaves no
    // gap between them.
    std::lock_guard held(starting->lock);
    if (starting->stopped) {
      (void)child->kill_group(SIGKILL);
      (void)child->wait();
      return Err("Tunnel stopped while starting");
    }
    starting->pid = child->pid();
  }
  UniqueFd err = child->take_stderr();
  std::optional<std::string> url = scan_for_url(err.get(), Clock::now() + timing().tunnel_url_limit);
  bool stopped = false;
  if (starting) {
    // Clearing the id and reading the flag belong in one locked step: a stop that came before is
    // seen here, and a later one finds no id to signal.
    std::lock_guard held(starting->lock);
    starting->pid.reset();
    stopped = starting->stopped;
  }
  // A stop wins even when the address was found, and the child is reaped on both paths.
  if (!url || stopped) {
    (void)child->kill(SIGKILL);
    (void)child->wait();
    if (stopped) return Err("Tunnel stopped while starting");
    return Err("Timed out waiting for cloudflared tunnel URL (15s)");
  }
  log_info(kService, fmt::format("start_tunnel: tunnel URL = {}", *url));
  drain_in_background(std::move(err));
  return StartedTunnel{std::move(child), std::move(*url)};
}

void stop_starting_tunnel(StartingTunnel& starting) {
  std::lock_guard held(starting.lock);
  if (!starting.active) return;
  starting.stopped = true;
  // With no id recorded the flag alone does the work: a start that has yet to launch or record its
  // child sees it at its next check.
  if (!starting.pid) return;
  log_info(kService, "stop_starting_tunnel: killing cloudflared before it gave its URL");
  // The whole group: whatever it started holds its standard error open, and
  // the worker waits for that to end.
  if (::kill(-*starting.pid, SIGKILL) != 0) (void)::kill(*starting.pid, SIGKILL);
}

void stop_tunnel_process(ChildProcess& tunnel) {
  log_info(kService, "stop_tunnel_process: killing cloudflared");
  (void)tunnel.kill(SIGKILL);
  (void)tunnel.wait();
}

}  // namespace mossling
