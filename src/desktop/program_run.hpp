#pragma once
// Programs the desktop commands start directly, without a shell: the argument
// list reaches the program as it is, found through PATH.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.hpp"

namespace mossling {

struct ProgramRun {
  enum class Outcome {
    exited,        // status holds how it ended
    timed_out,     // killed with everything it started, and reaped
    spawn_failed,  // error holds the system's text
    wait_failed,   // error holds the system's text
  };
  Outcome outcome = Outcome::exited;
  std::optional<ExitStatus> status;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
  std::string error;
};

// The most of each output run_program keeps.
inline constexpr std::size_t kMaxProgramOutput = 1024 * 1024;

// Runs argv with standard input empty and both outputs captured (each up to
// kMaxProgramOutput), in a process group of its own. With a limit, the group
// is killed (SIGKILL) when the program has not ended by then.
ProgramRun run_program(std::vector<std::string> argv, std::optional<std::chrono::milliseconds> limit = std::nullopt);

struct DetachedRun {
  enum class Outcome {
    exited,         // status holds how it ended
    still_running,  // left running on its own
    spawn_failed,   // error holds the system's text
    wait_failed,    // error holds the system's text
  };
  Outcome outcome = Outcome::exited;
  std::optional<ExitStatus> status;
  std::string out;  // raw bytes of standard output (the first 64 KiB)
  std::string err;  // raw bytes of standard error (the first 64 KiB)
  std::string error;
};

// Starts argv in a session of its own, with standard input empty and both
// outputs captured, and waits up to `wait` for it to end. It is never killed:
// a program still running then is left to itself (still_running, with what it
// has written so far), and whatever it or what it started writes later is read and
// dropped in the background, so that none of them meets a closed pipe. For
// openers, which may become the viewer or browser they start.
DetachedRun start_detached(std::vector<std::string> argv, std::chrono::milliseconds wait);

// The exit code, or -1 when the program was ended by a signal.
int exit_code_or_minus_one(const ExitStatus& status);

}  // namespace mossling
