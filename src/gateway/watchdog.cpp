#include "gateway/watchdog.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/timing.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/tidewell_config.hpp"

namespace mossling {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kService = "gateway";

bool cancelled(const WatchdogHandles& h) { return h.cancel->load(std::memory_order_relaxed); }

// Whether the gateway needs a respawn: our child ended (or cannot be
// checked), or we hold none and nothing serves the port.
bool gateway_gone(const WatchdogHandles& h, std::uint16_t port) {
  {
    auto slot = h.child->lock();
    if (*slot) {
      Result<std::optional<ExitStatus>> status = (*slot)->try_wait();
      if (!status) {
        log_warn(kService, fmt::format("watchdog: try_wait error: {}", status.error()));
      } else if (!*status) {
        return false;
      } else {
        log_info(kService, fmt::format("watchdog: child exited (status={}), will respawn",
                                       exit_status_text(**status)));
      }
      slot->reset();
      return true;
    }
  }
  // A gateway we did not start (the user's daemon) may serve the port.
  return !loopback_port_accepts(port, timing().watchdog_connect_timeout);
}

// Whether the respawned child is still running.
bool child_running(const WatchdogHandles& h) {
  auto slot = h.child->lock();
  if (!*slot) return false;
  Result<std::optional<ExitStatus>> status = (*slot)->try_wait();
  return status && !*status;
}

// Watches a child started at `started`: false when it ended within the
// fast-crash window (a fast crash), true when it outlived it or we were
// cancelled meanwhile.
bool survives_fast_crash_window(const WatchdogHandles& h, Clock::time_point started) {
  while (Clock::now() - started < timing().watchdog_fast_crash_window) {
    std::this_thread::sleep_for(timing().watchdog_round);
    if (cancelled(h)) return true;
    if (!child_running(h)) return false;
  }
  return true;
}

enum class Respawn { started, skipped, failed, cancelled };

// Starts a new child unless one appeared in the slot meanwhile; the spawn
// lock keeps ensure_gateway_running from starting one at the same time. A
// stop or the quit sets the cancel flag under that lock, so a flag set since
// the last look is seen here, before anything starts.
Respawn respawn(const WatchdogHandles& h, Clock::time_point& started) {
  std::lock_guard spawning(*h.spawn_lock);
  if (cancelled(h) || h.app->state<GatewayState>().quitting) {
    log_info(kService, "watchdog: cancelled before respawn, not respawning");
    return Respawn::cancelled;
  }
  if (*h.child->lock()) {
    log_info(kService, "watchdog: child already present after delay, skipping respawn");
    return Respawn::skipped;
  }
  started = Clock::now();
  Result<std::uint32_t> pid = spawn_gateway_child(h.child, h.app);
  if (!pid) {
    log_error(kService, fmt::format("watchdog: respawn failed: {}", pid.error()));
    return Respawn::failed;
  }
  log_info(kService, fmt::format("watchdog: respawned, PID={}", *pid));
  return Respawn::started;
}

}  // namespace

void run_gateway_watchdog(const WatchdogHandles& h) {
  const std::uint16_t port = configured_gateway_port();
  const Timing& t = timing();
  const auto window_secs =
      std::chrono::duration_cast<std::chrono::seconds>(t.watchdog_fast_crash_window).count();
  int fast_crashes = 0;
  for (;;) {
    std::this_thread::sleep_for(t.watchdog_round);
    if (cancelled(h)) {
      log_info(kService, "watchdog: cancelled, exiting");
      break;
    }
    if (!gateway_gone(h, port)) continue;
    std::this_thread::sleep_for(t.watchdog_respawn_delay);
    if (cancelled(h)) {
      log_info(kService, "watchdog: cancelled after child exit, not respawning");
      break;
    }
    if (loopback_port_accepts(port, t.watchdog_connect_timeout)) {
      log_info(kService, fmt::format("watchdog: port {} already in use, skipping respawn", port));
      continue;
    }
    Clock::time_point started;
    Respawn r = respawn(h, started);
    if (r == Respawn::cancelled) break;
    if (r == Respawn::failed) std::this_thread::sleep_for(t.watchdog_respawn_delay);
    if (r != Respawn::started) continue;
    if (survives_fast_crash_window(h, started)) {
      fast_crashes = 0;
      continue;
    }
    ++fast_crashes;
    log_warn(kService, fmt::format("watchdog: fast crash {}/{} \u2014 exited within {}s",
                                   fast_crashes, t.watchdog_max_fast_crashes, window_secs));
    if (fast_crashes >= t.watchdog_max_fast_crashes) {
      log_error(kService, fmt::format("watchdog: {} consecutive fast crashes, giving up",
                                      t.watchdog_max_fast_crashes));
      break;
    }
  }
  log_info(kService, "watchdog: thread exiting");
}

void start_gateway_watchdog(GatewayState& state, const std::shared_ptr<AppHandle>& app) {
  auto slot = state.watchdog_cancel.lock();
  (*slot)->store(true, std::memory_order_relaxed);
  *slot = std::make_shared<std::atomic<bool>>(false);
  WatchdogHandles h{app, state.child, state.spawn_lock, *slot};
  std::thread([h = std::move(h)] { run_gateway_watchdog(h); }).detach();
}

}  // namespace mossling
