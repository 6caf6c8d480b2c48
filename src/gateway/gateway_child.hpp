#pragma once
// The gateway process that the application starts itself: the shared slot
// that holds it, starting it (with the reader that relays its output as
// `gateway-log-line`), and killing and reaping it with the log lines of the
// caller.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/locked.hpp"
#include "core/child_process.hpp"
#include "core/result.hpp"

namespace mossling {

// GatewayState::child: the gateway child we started and still hold.
using GatewayChildSlot = Locked<std::unique_ptr<ChildProcess>>;

// The event that carries one line of the gateway's output or log file.
inline constexpr std::string_view kGatewayLogLineEvent = "gateway-log-line";

// "exit status: 1", or "signal: 9 (SIGKILL)" for a child ended by a signal.
std::string exit_status_text(const ExitStatus& status);

// The login-shell line that becomes the gateway: path_bootstrap_prefix()
// followed by "exec command tidewell gateway 2>&1".
std::string gateway_command_line();

// Starts the gateway through the login shell as our child (same process
// group, stdin ours, stdout a pipe, stderr /dev/null), puts it in `slot` and
// starts a detached thread relaying its output. A record the slot still held
// is killed (SIGKILL) and reaped in the background, so a replaced gateway
// never lingers. Answers the pid, or "Failed to spawn tidewell gateway: {}".
Result<std::uint32_t> spawn_gateway_child(const std::shared_ptr<GatewayChildSlot>& slot,
                                          const std::shared_ptr<AppHandle>& app);

// The output reader: emits each line of `fd` (without "\n" and a "\r" before
// it; a last piece without "\n" counts; past 64 KiB cut, see LineReader) as
// gateway-log-line. After the first line that is not UTF-8 it relays nothing
// more but reads on to end of file, so the gateway's later writes to stdout
// never fail on a closed pipe.
void relay_gateway_output(AppHandle& app, int fd);

// Logs "{fn}: killing child process PID={}", sends SIGKILL (nothing once
// reaped), logs "{fn}: kill result: {}", waits for it (reaping it) and logs
// "{fn}: wait result: {}". Service "gateway".
void kill_and_reap_child(std::string_view fn, ChildProcess& child);

}  // namespace mossling
