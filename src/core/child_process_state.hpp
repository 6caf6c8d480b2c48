#pragma once
// Internals of ChildProcess shared by its source files.
#include <mutex>
#include <optional>

#include "core/child_process.hpp"
#include "core/child_registry.hpp"

namespace mossling {

struct ChildProcess::State {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
  // Guards status and every waitpid/kill on pid.
  mutable std::mutex mutex;
  std::optional<ExitStatus> status;
  // Where the child's group is recorded (see core/child_registry.hpp); null
  // when there was no registry.
  std::shared_ptr<ChildRegistry> registry;
};

// Hands an unreaped child to the background reaper.
void reap_in_background(pid_t pid, UniqueFd pidfd, std::shared_ptr<ChildRegistry> registry);

// waitpid(pid, raw, WNOHANG) retried on EINTR, under `registry`'s lock when
// there is one, so that the group is forgotten as the pid is freed.
pid_t reap_now(pid_t pid, int& raw, const std::shared_ptr<ChildRegistry>& registry);

}  // namespace mossling
