#pragma once
// A child on a pseudo-terminal of its own, the way script(1) runs one: the
// terminal is the child's standard input, output and error and its
// controlling terminal (the child leads a new session), and we hold the
// terminal's other end. For sign-in flows that insist on a terminal.
//
//   Result<PtyProcess> child = PtyProcess::spawn(login_shell_argv("claude setup-token"));
//   Result<ExitStatus> status = child->run_to_end([&](std::string_view shown) { ... });
//
// A PtyProcess dropped before its child was reaped kills (SIGKILL) and reaps it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

class PtyProcess {
 public:
  // argv[0] must be a path. The child gets our environment and an 80x24
  // terminal; nothing else of ours stays open in it. The error is the
  // system's text.
  static Result<PtyProcess> spawn(const std::vector<std::string>& argv);

  PtyProcess(PtyProcess&& other) noexcept;
  PtyProcess& operator=(PtyProcess&&) = delete;
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  ~PtyProcess();

  pid_t pid() const { return pid_; }

  static constexpr std::string_view kPtyTimedOut = "timed out";

  // Text typed into the terminal at once and then again every `interval`,
  // for as long as the child runs (a flow waiting for Enter).
  struct Typing {
    std::string text;
    std::chrono::milliseconds interval;
  };

  // Hands everything the terminal shows to `on_output` until the child has
  // exited, then reads what it left in the terminal (up to
  // Timing::child_pipe_grace, in case something it started still holds the
  // terminal) and reaps it. Fails only when the wait itself fails, or with
  // kPtyTimedOut once `deadline` has passed: the child's session then got
  // SIGKILL and the child was reaped.
  Result<ExitStatus> run_to_end(const std::function<void(std::string_view)>& on_output,
                                const std::optional<Typing>& typing = std::nullopt,
                                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  PtyProcess(pid_t pid, UniqueFd master, UniqueFd pidfd, std::shared_ptr<ChildRegistry> registry)
      : pid_(pid), master_(std::move(master)), pidfd_(std::move(pidfd)), registry_(std::move(registry)) {}
  Result<ExitStatus> reap();
  void drain_after_exit(const std::function<void(std::string_view)>& on_output);

  pid_t pid_ = -1;  // -1 once reaped
  UniqueFd master_;
  UniqueFd pidfd_;  // invalid where the kernel has none
  std::shared_ptr<ChildRegistry> registry_;  // where its session is recorded, if anywhere
};

}  // namespace mossling
