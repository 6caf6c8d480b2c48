#pragma once
// The proxy server: an HTTP/1.1 listener on 0.0.0.0:<port> serving the
// proxy's routes on the asynchronous runtime, with a cap on its connections
// and time limits on each. The HTTP library stays in the .cpp files.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "proxy/proxy_state.hpp"

namespace mossling {

// One running server instance with its own token table.
class ProxyServerTask {
 public:
  struct Impl;
  explicit ProxyServerTask(std::shared_ptr<Impl> impl);
  ~ProxyServerTask();

  // Stops accepting connections, closes the listening socket and ends the
  // WebSocket relays and the idle connections; a connection busy with a
  // request ends once it has answered.
  void abort();
  // Whether the server has stopped: failed to bind, failed serving or aborted.
  bool finished() const;
  // Waits until the server has bound its port or failed to: nothing once it
  // listens, else why it does not (the bind error).
  std::optional<std::string> wait_listening() const;
  const std::shared_ptr<ProxyRouterState>& router_state() const;
  // The connections it still holds, relays included: none once everything
  // it served has ended, logging included.
  std::size_t live_connections() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Binds and serves in the background and returns at once. `on_error` gets the
// text of a bind or serving failure (from another thread), after which the
// task counts as finished.
std::shared_ptr<ProxyServerTask> start_proxy(std::uint16_t gateway_port, std::uint16_t port,
                                             std::function<void(const std::string&)> on_error);

}  // namespace mossling
