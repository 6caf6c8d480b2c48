/*
 * Brings the gateway up and answers with a CommandResult. ensure_gateway_running takes ensure_lock
 * and calls ensure_running, which probes /health first; a healthy gateway ends the matter in
 * already_running. Otherwise the configuration is applied, and under spawn_lock the stored child
 * is adopted or a new one spawned, unless a quit or stop came first. poll_health then waits for an
 * answer with spawn_lock released. Locks are taken in the order ensure_lock, spawn_lock, child
 * slot.
 */
#include "gateway/supervision.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "gateway/config_commands.hpp"
#include "gateway/gateway_child.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/watchdog.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "gateway";
constexpr std::string_view kCommand = "ensure_gateway_running";

// Whose child the poll loop waits for, which decides its time-out answer.
enum class Poll { adopted, spawned };

// Failures of a start go out this way too, with exit code 1 and the reason as output; only an
// unreadable environment rejects the command.
CommandResult answer(std::string output, std::int32_t exit_code) {
  return {std::string(kCommand), std::move(output), exit_code};
}

// The healthy path: a stored child that has ended is cleared; a running
// one (or one we cannot check) stays.
CommandResult already_running(GatewayState& state, const std::string& home) {
  log_info(kService, "ensure_gateway_running: health check passed, gateway already running");
  {
    auto slot = state.child->lock();
    if (*slot) {
      Result<std::optional<ExitStatus>> status = (*slot)->try_wait();
      // A failed check is no ground to drop the handle here, since the gateway has just answered;
      // check_stored_child, reached when it has not, does drop it.
      if (status && *status) {
        log_info(kService,
                 fmt::format("ensure_gateway_running: stored child already exited (status={}), "
                             "clearing stale handle",
                             exit_status_text(**status)));
        slot->reset();
      }
    }
  }
  // Run as a task of its own, because the gateway is already up and the answer need not wait for
  // up to two command lines.
  spawn_task(apply_gateway_config);
  log_browser_extension_status(home);
  return answer("Gateway already running.", 0);
}

// The down path's look at the stored child: adopt it while it runs, clear
// it when it ended or cannot be checked.
Poll check_stored_child(GatewayState& state) {
  // ensure_running calls this with spawn_lock held. The slot's lock ends with the function, before
  // spawn_gateway_child is handed the same slot.
  auto slot = state.child->lock();
  if (!*slot) return Poll::spawned;
  Result<std::optional<ExitStatus>> status = (*slot)->try_wait();
  if (!status) {
    log_warn(kService, fmt::format("ensure_gateway_running: try_wait failed: {}, clearing handle",
                                   status.error()));
  } else if (*status) {
    log_info(kService,
             fmt::format("ensure_gateway_running: stale child exited (status={}), clearing handle",
                         exit_status_text(**status)));
  } else {
    return Poll::adopted;
  }
  slot->reset();
  return Poll::spawned;
}

CommandResult poll_health(Poll kind, const std::string& home) {
  const int attempts = timing().gateway_poll_attempts;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The sleep comes first, as the caller's own probe has just failed and a new child needs time
    // to listen. An answer on the third attempt has thus cost at least three intervals.
    std::this_thread::sleep_for(timing().gateway_poll_interval);
    log_info(kService,
             fmt::format("ensure_gateway_running: health poll attempt {}/{}", attempt, attempts));
    if (gateway_health_base_url()) {
      log_info(
          kService,
          fmt::format("ensure_gateway_running: health check passed after {} attempts", attempt));
      log_browser_extension_status(home);
      return answer("Gateway started successfully.", 0);
    }
  }
  log_warn(kService, fmt::format("ensure_gateway_running: health check timed out after {} attempts",
                                 attempts));
  return kind == Poll::adopted ? answer("Gateway process running but health check timed out.", 1)
                               : answer("Gateway spawned but health check timed out after 30s.", 1);
}

CommandResult ensure_running(GatewayState& state, const std::shared_ptr<AppHandle>& app,
                             const std::string& home) {
  // A stop from now on calls this start off, wherever it is.
  const std::uint64_t stops = [&] {
    // The count is read under the lock and compared again before the spawn: 3 here and 4 there
    // means a stop came in between, and the start is given up.
    std::lock_guard spawning(*state.spawn_lock);
    return state.stops;
  }();
  (void)sanitize_browser_config(home);
  log_info(kService, "ensure_gateway_running: checking health...");
  if (gateway_health_base_url()) return already_running(state, home);

  // The configuration is fixed before a gateway starts reading it.
  apply_gateway_config();
  log_info(kService,
           "ensure_gateway_running: health check failed, checking if already spawned by us...");
  Poll kind;
  {
    // The watchdog must not start a child between our look and our spawn.
    std::lock_guard spawning(*state.spawn_lock);
    // Both checks stand under the lock that also covers the spawn, so a quit or stop that takes it
    // cannot slip in between. Checked any earlier, they would miss one that came during the probe
    // or the configuration commands.
    if (state.quitting) {
      log_info(kService, "ensure_gateway_running: the application is quitting, not spawning");
      return answer(std::string(kQuittingAnswer), 1);
    }
    if (state.stops != stops) {
      log_info(kService, "ensure_gateway_running: the gateway was stopped meanwhile, not spawning");
      return answer(std::string(kStoppedAnswer), 1);
    }
    kind = check_stored_child(state);
    if (kind == Poll::spawned) {
      log_info(kService, "ensure_gateway_running: spawning new gateway process");
      Result<std::uint32_t> pid = spawn_gateway_child(state.child, app);
      if (!pid) return answer(pid.error(), 1);
      log_info(kService,
               fmt::format("ensure_gateway_running: gateway child spawned, PID={}", *pid));
      // Started for a fresh child only; an adopted one goes straight to polling.
      start_gateway_watchdog(state, app);
    }
  }
  log_info(kService, kind == Poll::adopted
                         ? "ensure_gateway_running: already spawned by us, polling health for up "
                           "to 30s..."
                         : "ensure_gateway_running: polling health for up to 30s...");
  return poll_health(kind, home);
}

}  // namespace

// Asks first and sets only when needed: the output "true" with exit code 0, line end or not,
// finishes it, while a failed get falls through to the set. Each line has its own limit, so the
// down path may wait for two of them before it spawns.
void apply_gateway_config() {
  const auto limit = static_cast<std::uint64_t>(timing().skills_watch_limit.count());
  CommandResult current = run_shell_with_timeout("tidewell config get skills.load.watch", limit);
  if (current.exit_code == 0 && trim_unicode_ws(current.output) == "true") {
    log_info(kService, "apply_gateway_config: skills.load.watch already true, skipping set");
    return;
  }
  CommandResult set = run_shell_with_timeout("tidewell config set skills.load.watch true", limit);
  if (set.exit_code != 0) {
    log_warn(kService, fmt::format("apply_gateway_config: failed to set skills.load.watch: {}",
                                   trim_unicode_ws(set.output)));
  } else {
    log_info(kService, "apply_gateway_config: skills.load.watch set to true");
  }
}

void log_browser_extension_status(std::string_view home) {
  const fs::path script = fs::path(home) / ".tidewell" / "skills" / "browser-extension" /
                          "nm-host" / "tidewell-nm-host.sh";
  std::error_code ec;
  const bool installed = fs::exists(script, ec) && !ec;
  log_info("browser", fmt::format("log_browser_extension_status: skill_installed={}", installed));
}

namespace commands {

Result<ordered_json> ensure_gateway_running(CommandContext& ctx) {
  // Read before the lock, so a missing HOME is rejected without waiting for a start in progress.
  Result<EnvSnapshot> snap = read_env_snapshot();
  if (!snap) return Err(snap.error());
  log_info(kService, "ensure_gateway_running: entry");
  GatewayState& state = ctx.state<GatewayState>();
  // One call at a time: a second call waits, then finds the first one's gateway.
  std::lock_guard serial(state.ensure_lock);
  return command_result_json(ensure_running(state, ctx.app_ptr(), snap->home));
}

}  // namespace commands
}  // namespace mossling
