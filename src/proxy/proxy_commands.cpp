#include "proxy/proxy_commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "gateway/tidewell_config.hpp"
#include "proxy/proxy_server.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "proxy";

// The recorded server when its task still runs.
std::shared_ptr<ProxyServerTask> running_server(const std::shared_ptr<ProxyServerTask>& handle) {
  return handle && !handle->finished() ? handle : nullptr;
}

void print_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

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
  *state.server_handle.lock() = std::move(task);
  *state.port.lock() = port;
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
  return ordered_json(nullptr);
}

}  // namespace commands

}  // namespace mossling
