#pragma once
// The children this program starts in a process group (or a session) of
// their own: every spawn records its group here and the reap of its leader
// takes it out again, so that the quit can end all of them, whichever thread
// started them and whether or not a caller still holds them.
//
// - Once the registry is closed (the quit has begun), a spawn is refused and
//   logged; only the thread that closed it still starts the quit's own
//   command lines (the port clean-up).
// - A group is signalled only while its leader is unreaped: the reap and the
//   removal happen under the registry's lock, so a recorded group id never
//   names a stranger.
// - The process's current registry is the one the managed state made
//   (CurrentChildRegistry); without one, nothing is recorded or refused.
//   Each child remembers the registry it was recorded in.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace mossling {

// What the quit does with a child that still runs.
enum class AtQuit {
  // SIGTERM to its group at once, SIGKILL to what is left after the grace.
  end,
  // Waited for within the grace, because the quit's next steps rely on its
  // work being whole (a gateway restart leaves its gateway listening, where
  // the port clean-up finds it); SIGKILL when it has not ended by then.
  finish,
  // A program of the user's that lives on after us (a browser, a viewer):
  // never recorded, and not ended.
  leave,
};

// The error of a spawn refused once the quit has begun.
inline constexpr std::string_view kQuittingRefusal = "the program is quitting";

class ChildRegistry {
 public:
  // Runs `start` (which starts the child and answers its pid) under the
  // registry's lock and records the child's group when `recorded`; once
  // closed, refuses (kQuittingRefusal, logged with `program`) without
  // calling it.
  Result<pid_t> start(std::string_view program, AtQuit at_quit, bool recorded,
                      const std::function<Result<pid_t>()>& start);

  // Runs `reap` (a wait for `leader` that answers whether it reaped it)
  // under the lock and forgets the leader's group once it did.
  bool reap(pid_t leader, const std::function<bool()>& reap);

  // From now on spawns are refused, except from the calling thread.
  void close();
  bool closed() const;

  // The quit's step: SIGTERM to every group recorded to end, a wait of
  // `grace` at most in all until no recorded group has a running member,
  // then SIGKILL to every group still running. Logs under "process".
  void end_all(std::chrono::milliseconds grace);

  // The recorded groups, in the order they were started.
  std::vector<pid_t> groups() const;

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, AtQuit> groups_;
  std::vector<pid_t> order_;
  bool closed_ = false;
  std::optional<std::thread::id> closer_;
};

// The registry that spawns record into now; null when there is none.
std::shared_ptr<ChildRegistry> current_child_registry();

// Whether the quit has begun: the current registry is closed, a script of
// ours is refused, and one that runs is being ended.
bool program_quitting();

// A new registry that is the process's current one for as long as this
// lives (the managed state holds one).
class CurrentChildRegistry {
 public:
  CurrentChildRegistry();
  ~CurrentChildRegistry();
  CurrentChildRegistry(const CurrentChildRegistry&) = delete;
  CurrentChildRegistry& operator=(const CurrentChildRegistry&) = delete;

  ChildRegistry& operator*() const { return *registry_; }
  ChildRegistry* operator->() const { return registry_.get(); }

 private:
  std::shared_ptr<ChildRegistry> registry_;
};

}  // namespace mossling
