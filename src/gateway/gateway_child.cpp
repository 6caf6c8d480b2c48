/*
 * Runs the gateway as a child of the application. spawn_gateway_child builds the line, starts the
 * login shell, stores the child in the shared slot and leaves a detached thread to turn its stdout
 * into events. kill_and_reap_child is the counterpart for a caller that already holds the child,
 * such as stop_gateway_if_started, which empties the slot afterwards.
 */
#include "gateway/gateway_child.hpp"

#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "core/line_reader.hpp"
#include "core/log.hpp"
#include "core/redact.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "gateway";

// The line as it may appear in our log: the keyring password of the prefix
// (as the prefix writes it, escaped for double quotes) becomes "***".
std::string loggable_line(std::string line) {
  // The escaped form goes first, as the prefix writes it; the second pass catches the plain
  // password, which differs when it holds a character that the escaping changes.
  const std::string& secret = gog_keyring_password();
  return masked(masked(std::move(line), escape_double_quoted(secret)), secret);
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (std::optional<int> code = status.code()) return fmt::format("exit status: {}", *code);
  if (std::optional<int> sig = status.signal()) {
    // sigabbrev_np gives null for a number it does not know; the number then stands alone.
    const char* name = ::sigabbrev_np(*sig);
    return name ? fmt::format("signal: {} (SIG{})", *sig, name) : fmt::format("signal: {}", *sig);
  }
  return fmt::format("wait status: {}", status.raw());
}

std::string gateway_command_line() {
  return path_bootstrap_prefix() + "exec command tidewell gateway 2>&1";
}

void relay_gateway_output(AppHandle& app, int fd) {
  LineReader reader(fd);
  bool relaying = true;
  for (std::string line; reader.next(line);) {
    if (!relaying) continue;
    if (!reader.utf8()) {
      relaying = false;
      continue;
    }
    app.emit(kGatewayLogLineEvent, json(line));
  }
}

Result<std::uint32_t> spawn_gateway_child(const std::shared_ptr<GatewayChildSlot>& slot,
                                          const std::shared_ptr<AppHandle>& app) {
  const std::string line = gateway_command_line();
  log_info(kService, fmt::format("spawn_gateway_child: cmd={}", loggable_line(line)));
  SpawnOptions options;
  options.argv = {kLoginShell, "-lc", line};
  options.stdin_mode = Stdio::inherit;
  options.stdout_mode = Stdio::pipe;
  // The line's 2>&1 sends the gateway's own stderr into the pipe; what the shell writes to stderr
  // before that is dropped.
  options.stderr_mode = Stdio::null;
  options.own_process_group = false;
  Result<ChildProcess> spawned = ChildProcess::spawn(options);
  if (!spawned) {
    log_error(kService, fmt::format("spawn_gateway_child: failed: {}", spawned.error()));
    return Err(fmt::format("Failed to spawn tidewell gateway: {}", spawned.error()));
  }
  const auto pid = static_cast<std::uint32_t>(spawned->pid());
  log_info(kService, fmt::format("spawn_gateway_child: PID={}", pid));
  // Taken out before the child moves into the slot: the reader thread owns this end of the pipe
  // and keeps it open until end of file.
  UniqueFd out = spawned->take_stdout();
  std::unique_ptr<ChildProcess> replaced;
  {
    auto held = slot->lock();
    replaced = std::exchange(*held, std::make_unique<ChildProcess>(std::move(spawned).value()));
  }
  // Dropping the replaced record reaps it in the background once it has
  // ended; the kill makes sure it ends (a second gateway must not stay).
  if (replaced) (void)replaced->kill(SIGKILL);
  replaced.reset();
  std::thread([app, out = std::move(out)]() mutable {
    relay_gateway_output(*app, out.get());
  }).detach();
  return pid;
}

// The wait follows even a failed kill, so a child that had already ended is still reaped. It
// blocks until the child is gone, and stop_gateway_if_started holds the spawn and slot locks
// meanwhile.
void kill_and_reap_child(std::string_view fn, ChildProcess& child) {
  log_info(kService, fmt::format("{}: killing child process PID={}", fn, child.pid()));
  Result<void> killed = child.kill(SIGKILL);
  log_info(kService, fmt::format("{}: kill result: {}", fn, killed ? "ok" : killed.error()));
  Result<ExitStatus> waited = child.wait();
  log_info(kService, fmt::format("{}: wait result: {}", fn,
                                 waited ? exit_status_text(*waited) : waited.error()));
}

}  // namespace mossling
