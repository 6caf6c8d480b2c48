#pragma once
// Child processes: our own small layer over posix_spawn.
//
// - Each child is started in a process group of its own (unless asked not
//   to), so a whole command line can be killed together.
// - The parent's pipe ends are close-on-exec, so no other child inherits them,
//   and a child gets no descriptor but its standard three, whatever the rest
//   of the program left open.
// - Exactly one waiter reaps: every wait goes through the child's lock, the
//   status is cached after reaping, and a signal is only ever sent to a pid we
//   have not reaped (a reaped pid may already belong to someone else).
// - Waits with deadlines use a pidfd; never waitpid(-1).
// - A ChildProcess dropped before its child ended leaves the child running;
//   it is reaped in the background when it ends.
//
// All members may be called from several threads at once; moving and
// destroying may not race with other calls.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/child_registry.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

// SIGPIPE ignored process-wide: a write to a closed pipe or socket returns
// EPIPE instead of ending the program. Called from start-up and test mains.
void ignore_sigpipe();

// Where spawn would find `name` with our PATH: the first executable regular
// file of that name; a name holding a "/" is taken as it is.
Result<std::string> find_program(const std::string& name);

enum class Stdio { inherit, null, pipe };

// The refusal of a command line with an argument holding a NUL: the system
// reads each argument up to its first NUL, so the child would be handed
// another argument than the one given (a shell line cut inside its quotes).
inline constexpr std::string_view kNulInArgument = "an argument holds a NUL character";

// kNulInArgument when one of `argv` holds a NUL.
Result<void> check_arguments(const std::vector<std::string>& argv);

struct SpawnOptions {
  // argv[0] is the program; without a "/" it is looked up on PATH (the child's
  // PATH when env changes it).
  std::vector<std::string> argv;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  std::optional<std::string> cwd;
  // Start from an empty environment instead of ours.
  bool env_clear = false;
  // Applied in order: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Leader of a new process group (group id = pid).
  bool own_process_group = true;
  // Leader of a new session, and so of a new process group (setsid); takes
  // the place of own_process_group.
  bool new_session = false;
  // What the quit does with it while it runs (see core/child_registry.hpp):
  // a child in a group or session of its own is recorded in the current
  // registry unless it is left to live on. Once the quit has begun every
  // spawn is refused (kQuittingRefusal).
  AtQuit at_quit = AtQuit::end;
};

class ExitStatus {
 public:
  static ExitStatus from_wait_status(int raw) { return ExitStatus(raw); }
  // The exit code when the child exited normally.
  std::optional<int> code() const;
  // The signal that ended the child.
  std::optional<int> signal() const;
  bool success() const { return code() == 0; }
  // The exit code, or 1 when the child did not exit normally.
  int exit_code_or_one() const { return code().value_or(1); }
  int raw() const { return raw_; }
  bool operator==(const ExitStatus&) const = default;

 private:
  explicit ExitStatus(int raw) : raw_(raw) {}
  int raw_;
};

struct ChildOutput {
  std::string out;
  std::string err;
  // nullopt when the deadline passed before the child exited; the child is
  // still running then and the caller decides (kill_group, then wait).
  std::optional<ExitStatus> status;
  // How many bytes each pipe gave, kept or not (see count_past_max).
  std::uint64_t out_read = 0;
  std::uint64_t err_read = 0;
};

struct CommunicateOptions {
  // Written to standard input (when it is a pipe), which is then closed.
  std::string input;
  // Give up waiting for the child at this point (nullopt: wait as long as it takes).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // After the child exited, how long to keep reading for end of file on the
  // pipes; nullopt: Timing::child_pipe_grace.
  std::optional<std::chrono::milliseconds> pipe_grace;
  // The most kept of each of standard output and standard error: a pipe is
  // closed once it gave this much (the child then writes into nothing).
  std::optional<std::size_t> max_output;
  // Past max_output, read on and count what comes without keeping it, rather
  // than closing the pipe: for a caller that tells how large an output was.
  // The pipe is closed once `max_counted` bytes were read all the same (a
  // program that never stops writing).
  bool count_past_max = false;
  std::uint64_t max_counted = UINT64_MAX;
};

class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  pid_t pid() const;
  // The pidfd (owned by this object), or -1 where the kernel has none.
  int pidfd() const;

  // Reaps the child if it has exited; never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child exits.
  Result<ExitStatus> wait();
  // Blocks until the child exits or the deadline passes (nullopt).
  Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // The status once reaped.
  std::optional<ExitStatus> cached_status() const;

  // Signals the child while it is unreaped; after reaping sends nothing and
  // succeeds.
  Result<void> kill(int signal = SIGKILL);
  // Signals the child's whole process group (what the child started and left
  // in it, too). Still allowed after reaping: the group id cannot be reused
  // while members of the group remain.
  Result<void> kill_group(int signal = SIGKILL);
  // Whether a process of the child's group (the child or what it started and
  // left in it) is still running. Ended processes waiting to be reaped do not
  // count: orphans are reaped by init, which not every system does promptly.
  bool group_running() const;

  // The parent's ends of the pipes (invalid when not piped or already taken).
  UniqueFd take_stdin();
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Writes the input, reads stdout and stderr side by side to their end (so
  // neither pipe can fill up and stall the child) and waits for the exit.
  // Takes the pipes.
  Result<ChildOutput> communicate(CommunicateOptions options = {});

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  void release_to_reaper();

  std::unique_ptr<State> state_;
};

}  // namespace mossling
