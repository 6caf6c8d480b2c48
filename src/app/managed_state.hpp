#pragma once
// The four records that live for the whole process and that commands borrow
// (the dispatcher hands them out through the application handle). They are
// created empty at start-up, in this order, and never replaced.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/locked.hpp"
#include "core/child_registry.hpp"

namespace mossling {

class ChildProcess;
class ProxyServerTask;  // the running proxy server; defined by the proxy server code
struct TunnelState;      // the public tunnel; defined by the tunnel code (proxy/tunnel.hpp)

// The skill install in progress, from its command's checks to the end of its
// last script: what a cancel needs to stop it and clean up. The install body
// owns its child and waits for it itself; the lock is held only to store,
// take, compare or clear, never while a script runs. A cancel takes the
// record out; a body that no longer finds its own install_id here was
// cancelled. An uninstall holds the slot too, from its checks to its end:
// the skill events name no skill, so one operation runs at a time, and an
// uninstall never removes a folder an install is filling.
struct SkillProcessHandle {
  static constexpr std::string_view kName = "SkillProcessHandle";
  struct Running {
    std::uint64_t install_id = 0;
    std::string skill_name;
    // The folder whose script runs and the script (shared with the body,
    // which waits for it); both empty before the first script and between
    // scripts, when a cancel has nothing to stop or clean.
    std::string target;
    std::shared_ptr<ChildProcess> child;
    // The targets whose install.sh has finished. They become final only
    // once every target has, so a cancel puts them back as well.
    std::vector<std::string> finished;
    // An uninstall: nothing here for a cancel to stop.
    bool uninstall = false;
  };
  SkillProcessHandle();
  ~SkillProcessHandle();
  std::shared_ptr<Locked<std::optional<Running>>> slot;
};

// The WhatsApp logins from their call to their end, each with its shell's
// process id once that runs (the shell leads the login's group); the login
// body owns the child. A stop ends every running login and marks the others,
// which end as soon as their shell runs.
struct WhatsAppLoginPid {
  static constexpr std::string_view kName = "WhatsAppLoginPid";
  struct Login {
    std::uint64_t id = 0;
    std::optional<std::uint32_t> pid;
    bool stopped = false;
  };
  Locked<std::vector<Login>> logins;
  std::atomic<std::uint64_t> next_id{1};
};

struct GatewayState {
  static constexpr std::string_view kName = "GatewayState";
  GatewayState();
  ~GatewayState();
  // Shared so that the watchdog and the output readers can hold it past a call.
  std::shared_ptr<Locked<std::unique_ptr<ChildProcess>>> child;
  // The running log tail's own stop flag: a tail started anew replaces it, so
  // that a stop and a start in quick succession never leave the old tail
  // running beside the new one.
  Locked<std::shared_ptr<std::atomic<bool>>> log_tail_stop;
  Locked<std::shared_ptr<std::atomic<bool>>> watchdog_cancel;
  // ensure_gateway_running runs one call at a time: a second call waits and
  // then finds the gateway the first one started.
  std::mutex ensure_lock;
  // Held from "the slot is empty" to "the new child is in the slot" by
  // whoever starts a gateway (the command and the watchdog), so that they
  // never both start one.
  std::shared_ptr<std::mutex> spawn_lock;
  // Under spawn_lock. `quitting`: the quit has begun, and no gateway starts
  // any more. `stops`: the user's stops so far; a start that began before
  // one of them starts nothing.
  bool quitting = false;
  std::uint64_t stops = 0;
  // The ports the gateway was restarted on by this program (`tidewell gateway
  // restart` leaves it running in its own session): the quit ends a gateway
  // there too, should the port in the configuration have changed since.
  Locked<std::vector<std::uint16_t>> restarted_on;
};

struct ProxyServerState {
  static constexpr std::string_view kName = "ProxyServerState";
  ProxyServerState();
  ~ProxyServerState();
  Locked<std::shared_ptr<ProxyServerTask>> server_handle;
  Locked<std::uint16_t> port;  // 0 until a server was started; never reset
  // Made by the tunnel code on its first use (tunnel_state), so that this
  // record names no type of an area.
  std::once_flag tunnel_made;
  std::shared_ptr<TunnelState> tunnel;
};

struct ManagedState {
  // Every child we start in a group of its own, for the quit to end: the
  // process's registry while this state lives. Made first, gone last.
  CurrentChildRegistry children;
  // Declaration order is creation order.
  SkillProcessHandle skill_process;
  WhatsAppLoginPid whatsapp_login_pid;
  GatewayState gateway;
  ProxyServerState proxy;

  template <class T>
  T& get();
};

template <>
inline SkillProcessHandle& ManagedState::get<SkillProcessHandle>() { return skill_process; }
template <>
inline WhatsAppLoginPid& ManagedState::get<WhatsAppLoginPid>() { return whatsapp_login_pid; }
template <>
inline GatewayState& ManagedState::get<GatewayState>() { return gateway; }
template <>
inline ProxyServerState& ManagedState::get<ProxyServerState>() { return proxy; }

}  // namespace mossling
