/*
 * Tracks the process groups of started children so that a quit can end them together. Start and
 * record, and likewise reap and forget, are single steps under the registry's mutex, so a group id
 * leaves the record as its leader's pid is freed. Calling close() before end_all() keeps other
 * threads from adding groups behind the snapshot it works from. A separate mutex guards the slot
 * holding the current registry.
 */
#include "core/child_registry.hpp"

#include <algorithm>
#include <csignal>
#include <set>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/process_table.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "process";
constexpr std::chrono::milliseconds kGroupPoll{20};

std::mutex current_mutex;
std::shared_ptr<ChildRegistry>& current_slot() {
  static auto* slot = new std::shared_ptr<ChildRegistry>();  // never destroyed: pool threads may spawn at exit
  return *slot;
}

// Of `groups`, those with a running member (one pass over the process table).
std::set<pid_t> running_groups(const std::vector<pid_t>& groups) {
  std::set<pid_t> wanted(groups.begin(), groups.end()), running;
  if (wanted.empty()) return running;
  for_each_process([&](const ProcessEntry& entry) {
    if (wanted.contains(entry.group)) running.insert(entry.group);
    // Turns false once every wanted group was seen: with 40 and 50 wanted, a second member of 40
    // leaves the sizes at 1 and 2, and the first of 50 makes them equal.
    return running.size() < wanted.size();
  });
  return running;
}

}  // namespace

Result<pid_t> ChildRegistry::start(std::string_view program, AtQuit at_quit, bool recorded,
                                   const std::function<Result<pid_t>()>& start) {
  std::lock_guard lock(mutex_);
  if (closed_ && closer_ != std::this_thread::get_id()) {
    log_warn(kService, fmt::format("spawn refused while quitting: {}", program));
    return Err(std::string(kQuittingRefusal));
  }
  // Runs with the mutex held, so the callback must not call back into this registry; a child that
  // exits at once still cannot be reaped through reap() before it is recorded.
  Result<pid_t> pid = start();
  if (pid && recorded && at_quit != AtQuit::leave) {
    groups_[*pid] = at_quit;
    order_.push_back(*pid);
  }
  return pid;
}

bool ChildRegistry::reap(pid_t leader, const std::function<bool()>& reap) {
  std::lock_guard lock(mutex_);
  // The callback from reap_now is also true when waitpid fails, so a pid that can no longer be
  // waited for is forgotten too.
  if (!reap()) return false;
  if (groups_.erase(leader) != 0) std::erase(order_, leader);
  return true;
}

void ChildRegistry::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  closer_ = std::this_thread::get_id();
}

bool ChildRegistry::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<pid_t> ChildRegistry::groups() const {
  std::lock_guard lock(mutex_);
  return order_;
}

void ChildRegistry::end_all(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // A group whose leader was reaped meanwhile may still hold what it started;
  // its id stays taken while it has members, so it is still ours to end.
  std::vector<pid_t> recorded;
  {
    std::lock_guard lock(mutex_);
    recorded = order_;
    for (pid_t group : order_) {
      // Groups marked finish get no SIGTERM, but they are in the snapshot and so share the wait
      // and the final SIGKILL.
      if (groups_[group] != AtQuit::end) continue;
      log_info(kService, fmt::format("end_children: SIGTERM to process group {}", group));
      (void)::kill(-group, SIGTERM);
    }
  }
  // The mutex is free from here on, so other threads can reap during the wait.
  std::set<pid_t> running = running_groups(recorded);
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kGroupPoll);
    running = running_groups(recorded);
  }
  for (pid_t group : running) {
    log_warn(kService, fmt::format("end_children: process group {} still running, sending SIGKILL", group));
    (void)::kill(-group, SIGKILL);
  }
}

std::shared_ptr<ChildRegistry> current_child_registry() {
  std::lock_guard lock(current_mutex);
  return current_slot();
}

bool program_quitting() {
  const std::shared_ptr<ChildRegistry> registry = current_child_registry();
  return registry && registry->closed();
}

CurrentChildRegistry::CurrentChildRegistry() : registry_(std::make_shared<ChildRegistry>()) {
  std::lock_guard lock(current_mutex);
  current_slot() = registry_;
}

CurrentChildRegistry::~CurrentChildRegistry() {
  std::lock_guard lock(current_mutex);
  // A newer registry may have taken the slot; it must stay.
  if (current_slot() == registry_) current_slot().reset();
}

}  // namespace mossling
