#pragma once
// Every wait constant of the program in one place, with its real default.
// Behaviour tests scale these down by assigning fields before they start the
// code under test; one test pins the defaults. Add new waits here, one field
// and one comment each.
#include <chrono>

namespace mossling {

struct Timing {
  using ms = std::chrono::milliseconds;

  // After a child has exited, how long communicate() keeps reading its pipes
  // for end of file. A daemon that the child started and that inherited the
  // pipes would otherwise hold the caller until the daemon ends.
  ms child_pipe_grace{2000};

  // How long an idle thread of the task pool or the blocking pool stays alive
  // waiting for more work before it ends.
  ms pool_idle_keepalive{10000};
};

// The process-wide instance.
Timing& timing();

}  // namespace mossling
