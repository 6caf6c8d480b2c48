#pragma once
// Internals of ChildProcess shared by its source files.
#include <mutex>
#include <optional>

#include "core/child_process.hpp"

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
};

// Hands an unreaped child to the background reaper.
void reap_in_background(pid_t pid, UniqueFd pidfd);

}  // namespace mossling
