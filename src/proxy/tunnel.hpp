#pragma once
// The public tunnel: `cloudflared` in its quick-tunnel mode pointed at the
// proxy port, and the public address it prints on its standard error.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/locked.hpp"
#include "core/result.hpp"

namespace mossling {

class ChildProcess;

// The quick-tunnel service's domain: cloudflared publishes the proxy at
// https://<label>.<domain>.
inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";

struct StartedTunnel {
  std::unique_ptr<ChildProcess> child;
  std::string url;
};

// A cloudflared that has not given its address yet, held where a stop or the
// quit can end it meanwhile: the worker that waits for the address holds the
// child itself, and a quit would otherwise leave it running on its own.
struct StartingTunnel {
  std::mutex lock;
  // From the start's first step until its tunnel is recorded or given up
  // (held by the caller, see the start commands).
  bool active = false;
  // While the child runs unrecorded; the worker reaps it only after clearing
  // this (under the lock), so the id never names another process.
  std::optional<pid_t> pid;
  // A stop came while active: the start ends as "Tunnel stopped while
  // starting", at whatever step it is.
  bool stopped = false;
  // The program quits: every start from now on ends so too.
  bool closed = false;
};

// The tunnel of the proxy server state (app/managed_state.hpp).
struct TunnelState {
  Locked<std::unique_ptr<ChildProcess>> child;
  StartingTunnel starting;
  Locked<std::optional<std::string>> url;
  // Held by whoever starts a tunnel, from the check for a running one until
  // the new one is recorded, so that two cloudflared never race.
  std::mutex start_lock;
};

struct ProxyServerState;

// The tunnel of `proxy`, made empty on the first call; it lives as long as `proxy`.
TunnelState& tunnel_state(ProxyServerState& proxy);

// Finds cloudflared (`which`), starts `cloudflared tunnel --url
// http://localhost:<port>` and waits up to timing().tunnel_url_limit for the
// address on its standard error, which is drained until it ends from then
// on. With `starting`, the child is known there while it starts; when
// stop_starting_tunnel ended it meanwhile, the answer is "Tunnel stopped
// while starting". Blocks: run it on the blocking pool.
Result<StartedTunnel> start_tunnel(std::uint16_t port, StartingTunnel* starting = nullptr);

// Marks a start in progress as stopped, and kills (SIGKILL, with its group)
// its cloudflared if one runs.
void stop_starting_tunnel(StartingTunnel& starting);

// The leftmost "https://<lowercase letters, digits, "-">.<domain>" in `line`.
std::optional<std::string> find_tunnel_url(std::string_view line);

// Kills (SIGKILL) and reaps the tunnel child; logs under "proxy". Never fails.
void stop_tunnel_process(ChildProcess& tunnel);

}  // namespace mossling
