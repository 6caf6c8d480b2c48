#pragma once
// Who listens on the gateway's port when the application quits. A gateway
// holds it, ours or one started elsewhere (its own service, an earlier run);
// so may a program of the user's that has nothing to do with us, and every
// client connected to the gateway (a terminal, a browser page) has a socket
// on that port too. Only a listener whose command line is the gateway's is
// asked to end; every other process is left as it is.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossling {

// The line that lists the processes listening on `port` over TCP, one
// process id per line: "lsof -nP -t -iTCP:{port} -sTCP:LISTEN".
std::string port_listeners_command(std::uint16_t port);

// The process ids in the output of that line; lines that are not one are
// skipped.
std::vector<pid_t> parse_process_ids(std::string_view output);

// Whether a command line is the gateway's: the program, or the script a
// runtime (node, bun) runs after its options, is a word whose last path
// component is "tidewell", followed by the word "gateway" ("tidewell
// gateway", or "node /opt/app/runtimes/node/bin/tidewell gateway --port
// 18789" when a runtime runs the gateway's script).
bool is_tidewell_gateway_command(const std::vector<std::string>& argv);

// The command line of a running process (/proc/<pid>/cmdline), or nothing
// when it cannot be read.
std::optional<std::vector<std::string>> process_command_line(pid_t pid);

// What the quit did with one listener, for its log line.
struct ListenerOutcome {
  bool gateway = false;  // SIGTERM was sent (or tried)
  std::string text;      // "sent SIGTERM to the gateway PID=4242: ok", "left PID=..."
};

// Sends SIGTERM to `pid` when it is a gateway by its command line, run by
// this user; leaves it otherwise. The command line is read and the signal sent through one handle
// on the process, so that a process id taken over meanwhile by another
// process is never signalled.
ListenerOutcome stop_listener_if_gateway(pid_t pid, std::uint16_t port);

}  // namespace mossling
