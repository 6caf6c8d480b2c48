/*
 * Decides the gateway's state by going from the cheapest check to the dearest: the environment,
 * the folders under the home, the health command, then the HTTP probe. The first check that
 * settles the matter returns, so later ones can rely on what earlier ones established. Both
 * commands run the whole probe afresh and differ only in how they shape its answer as JSON.
 */
#include "setup/detection.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "gateway/health_probe.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// False also when the path cannot be examined.
bool path_exists(const fs::path& path) {
  // The error_code overload reports a failure through ec instead of throwing, which lets the probe
  // answer in every case.
  std::error_code ec;
  return fs::exists(path, ec);
}

// Used once the state folder is known to exist; the logs path is built by name alone, without a
// look at whether that folder is there.
TidewellDetection found(TidewellStatus status, std::optional<std::string> endpoint,
                        std::string message, const fs::path& state_dir) {
  return {status, std::move(endpoint), std::move(message), (state_dir / "logs").string()};
}

}  // namespace

std::string_view status_word(TidewellStatus status) {
  switch (status) {
    case TidewellStatus::not_found: return "not_found";
    case TidewellStatus::installed_not_running: return "installed_not_running";
    case TidewellStatus::running_healthy: return "running_healthy";
    case TidewellStatus::running_unhealthy: return "running_unhealthy";
    case TidewellStatus::installed_broken: return "installed_broken";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new status lacks its word.
  return "not_found";
}

ordered_json detection_json(const TidewellDetection& d) {
  ordered_json out = ordered_json::object();
  out["status"] = status_word(d.status);
  // Both branches are spelled as ordered_json to give the conditional one type; a missing endpoint
  // stays in the object as null.
  out["endpoint"] = d.endpoint ? ordered_json(*d.endpoint) : ordered_json(nullptr);
  out["message"] = d.message;
  out["logs_path"] = d.logs_path ? ordered_json(*d.logs_path) : ordered_json(nullptr);
  return out;
}

std::string health_failure_hint(std::string_view output) {
  std::string_view text = trim_unicode_ws(output);
  if (text.empty()) return "Run: tidewell health";
  // Without a line feed find gives npos and substr keeps the whole text. For "\nno token\r\nmore"
  // the trim drops the leading line feed, this cut leaves "no token\r", and the next line removes
  // the carriage return.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

TidewellDetection probe_tidewell_readiness() {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return {TidewellStatus::not_found, std::nullopt, env.error(), std::nullopt};
  const fs::path state_dir = fs::path(env->home) / ".tidewell";
  if (!path_exists(state_dir)) {
    return {TidewellStatus::not_found, std::nullopt, "~/.tidewell does not exist yet.",
            std::nullopt};
  }
  // Either folder is enough to go on; only when both are missing is the set-up called broken.
  if (!path_exists(state_dir / "workspace") && !path_exists(state_dir / "agents")) {
    return found(TidewellStatus::installed_broken, std::nullopt,
                 "Tidewell CLI found but ~/.tidewell is missing workspace or agents.", state_dir);
  }

  const auto limit = static_cast<std::uint64_t>(timing().setup_health_limit.count());
  // The 2>&1 matters: it puts error text into the output, from which the hint below is taken.
  CommandResult health = run_shell_with_timeout("tidewell health --json 2>&1", limit);
  if (health.exit_code == 0) {
    return found(TidewellStatus::running_healthy, "cli", "Tidewell is installed and healthy.",
                 state_dir);
  }
  // The command can fail while the gateway itself serves fine (an old
  // command line, a slow start): its HTTP side has the last word.
  if (std::optional<std::string> base = gateway_health_base_url()) {
    return found(TidewellStatus::running_healthy, std::move(*base),
                 "Tidewell is installed and gateway is reachable.", state_dir);
  }
  // Tested after the HTTP probe, so a health command that timed out still counts as healthy when
  // the gateway answers. The comparison needs the runner's exact text.
  if (health.output == "Timed out") {
    return found(TidewellStatus::installed_not_running, std::nullopt,
                 "Tidewell is installed but health check timed out. Start Tidewell to continue.",
                 state_dir);
  }
  return found(TidewellStatus::installed_not_running, std::nullopt,
               fmt::format("Tidewell is installed but not ready. {}",
                           health_failure_hint(health.output)),
               state_dir);
}

namespace commands {

Result<ordered_json> detect_tidewell(CommandContext&) {
  return detection_json(probe_tidewell_readiness());
}

Result<ordered_json> detect_setup_state(CommandContext&) {
  TidewellDetection d = probe_tidewell_readiness();
  ordered_json out = ordered_json::object();
  // Every status but running_healthy gives "setup", a stopped gateway included; the reason carries
  // the difference.
  out["mode"] = d.status == TidewellStatus::running_healthy ? "app" : "setup";
  out["reason"] = d.message;
  return out;
}

}  // namespace commands

}  // namespace mossling
