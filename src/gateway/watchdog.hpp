#pragma once
// The gateway watchdog: a thread of its own that restarts the gateway child
// when it ends and gives up after repeated fast crashes. At most one is
// current: the one whose cancel flag GatewayState::watchdog_cancel holds.
#include <atomic>
#include <memory>
#include <mutex>

#include "app/app_handle.hpp"
#include "gateway/gateway_child.hpp"

namespace mossling {

struct WatchdogHandles {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<GatewayChildSlot> child;
  std::shared_ptr<std::mutex> spawn_lock;  // GatewayState::spawn_lock
  std::shared_ptr<std::atomic<bool>> cancel;
};

// Retires the current watchdog (sets the flag in `state.watchdog_cancel`),
// installs a fresh flag and starts a new watchdog thread on it, detached.
void start_gateway_watchdog(GatewayState& state, const std::shared_ptr<AppHandle>& app);

// The watchdog's body; returns when cancelled or when it gave up.
void run_gateway_watchdog(const WatchdogHandles& h);

}  // namespace mossling
