/*
 * Defines the state records' constructors and destructors where ChildProcess is a complete type,
 * which destroying an owned child needs.
 */
#include "app/managed_state.hpp"

#include "core/child_process.hpp"

namespace mossling {

SkillProcessHandle::SkillProcessHandle()
    : slot(std::make_shared<Locked<std::optional<Running>>>()) {}
SkillProcessHandle::~SkillProcessHandle() = default;

// The shared pointers are filled from the start, though the child slot inside holds none yet.
GatewayState::GatewayState()
    : child(std::make_shared<Locked<std::unique_ptr<ChildProcess>>>()),
      log_tail_stop(std::make_shared<std::atomic<bool>>(false)),
      watchdog_cancel(std::make_shared<std::atomic<bool>>(false)),
      spawn_lock(std::make_shared<std::mutex>()) {}
GatewayState::~GatewayState() = default;

ProxyServerState::ProxyServerState() = default;
ProxyServerState::~ProxyServerState() = default;

}  // namespace mossling
