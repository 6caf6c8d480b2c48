#pragma once
// The public tunnel: `cloudflared` in its quick-tunnel mode pointed at the
// proxy port, and the public address it prints on its standard error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Finds cloudflared (`which`), starts `cloudflared tunnel --url
// http://localhost:<port>` and waits up to timing().tunnel_url_limit for the
// address on its standard error, which is drained until it ends from then
// on. Blocks: run it on the blocking pool.
Result<StartedTunnel> start_tunnel(std::uint16_t port);

// The leftmost "https://<lowercase letters, digits, "-">.<domain>" in `line`.
std::optional<std::string> find_tunnel_url(std::string_view line);

// Kills (SIGKILL) and reaps the tunnel child; logs under "proxy". Never fails.
void stop_tunnel_process(ChildProcess& tunnel);

}  // namespace mossling
