#pragma once
// What the application does with the shell's run events: a close request
// hides the window instead (the gateway and the proxy keep running), a
// re-open shows and focuses "main", and the end of the run loop runs the
// exit sequence.
//
// The window calls handle_run_event from its signals (delete-event,
// activate of a second launch, shutdown); without a window, the program
// calls run_exit_sequence itself when it is asked to quit.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_handle.hpp"

namespace mossling {

struct RunEvent {
  enum class Kind {
    close_requested,  // a window asks to close; `label` names it
    reopened,         // the application was launched again / asked to show itself
    exit_requested,   // never refused
    exited,           // the run loop ended
    other,
  };
  Kind kind = Kind::other;
  std::string label;

  static RunEvent close_requested(std::string window) {
    return {Kind::close_requested, std::move(window)};
  }
  static RunEvent reopened() { return {Kind::reopened, {}}; }
  static RunEvent exit_requested() { return {Kind::exit_requested, {}}; }
  static RunEvent exited() { return {Kind::exited, {}}; }
};

enum class RunEventReply {
  proceed,          // let the shell do what the event would do
  prevent_default,  // refuse it (a close request: the window was hidden instead)
};

// Called on the main thread for every run event, one at a time.
RunEventReply handle_run_event(AppHandle& app, const RunEvent& event);

// The exit sequence, on the calling (main) thread: mark the gateway as
// quitting (no start or respawn from now on), close the registry of our
// children (a later spawn is refused) and end every recorded group (SIGTERM,
// the cancel's grace in all, SIGKILL; a gateway restart is waited for
// instead of signalled first), retire the watchdog, stop the log tail, kill
// and reap our gateway child,
// SIGTERM a gateway that still listens on the gateway port (one we did not
// start included; never a client of it, never another program listening
// there), then kill and reap the tunnel child. SIGTERM cannot end this
// process meanwhile, so the tunnel step always runs.
void run_exit_sequence(AppHandle& app);

// Its gateway parts, on their own. The listener lookup may take `limit_secs`
// at the most: a port lookup that hangs (a dead network mount) never keeps
// the program from quitting.
inline constexpr std::uint64_t kListenerLookupLimitSecs = 10;
void shutdown_gateway_child(GatewayState& state);
// The gateway port in the configuration is looked at, and the ports in
// `restarted_on` (see GatewayState) as well.
void shutdown_gateway_sync(std::uint64_t limit_secs = kListenerLookupLimitSecs,
                           const std::vector<std::uint16_t>& restarted_on = {});

}  // namespace mossling
