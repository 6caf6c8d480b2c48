/*
 * Tells whether the owner of a recorded run is still alive, and ends processes that an earlier run
 * left behind. Process numbers are reused, so none is trusted alone: an owner is matched by boot
 * and start time as well, and a group by the run mark that mark_skill_run put in its environment.
 */
#include "skills/skill_runs.hpp"

#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "core/log.hpp"
#include "core/process_table.hpp"
#include "core/random.hpp"
#include "core/timing.hpp"

namespace mossling {

namespace {

constexpr std::chrono::milliseconds kGroupPoll{20};

bool group_ended_within(pid_t group, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The group is tested before the clock, so even a limit of zero notices one that has already
  // ended.
  while (process_group_running(group)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kGroupPoll);
  }
  return true;
}

}  // namespace

const RunOwner& this_program() {
  static const RunOwner owner = [] {
    RunOwner me{::getpid(), 0, boot_id()};
    // If the entry cannot be read, the start time stays 0.
    if (std::optional<ProcessEntry> entry = read_process(me.pid)) me.start_ticks = entry->start_ticks;
    return me;
  }();
  return owner;
}

bool still_running(const RunOwner& owner) {
  if (owner == this_program()) return true;
  // After a restart the same number belongs to an unrelated process.
  if (owner.boot != this_program().boot) return false;
  std::optional<ProcessEntry> entry = read_process(owner.pid);
  // Process 500 started at tick 900 is not the owner recorded as 500 at tick 100.
  return entry && entry->running() && entry->start_ticks == owner.start_ticks;
}

std::string new_skill_run() {
  Result<std::string> hex = random_hex(16);
  // Without the entropy source the mark still tells this run from others of
  // this boot.
  return hex ? *hex : fmt::format("{}-{}", this_program().pid, std::chrono::steady_clock::now().time_since_epoch().count());
}

void mark_skill_run(SpawnOptions& options, const std::string& run) {
  // A new session already makes the child the leader of its own group.
  if (!options.new_session) options.own_process_group = true;
  options.env.emplace_back(std::string(kSkillRunVariable), run);
}

bool group_carries_run(pid_t group, const std::string& run) {
  bool carries = false;
  for_each_group_member(group, [&](const ProcessEntry& entry) {
    carries = process_environment_value(entry.pid, kSkillRunVariable) == run;
    // False ends the walk: one marked member is enough.
    return !carries;
  });
  return carries;
}

bool end_skill_run_group(pid_t group, const std::string& run, std::string_view caller) {
  // kill(-1) would signal every process it may, and kill(0) this program's own group.
  if (group <= 1 || !group_carries_run(group, run)) return false;
  log_info("skills", fmt::format("{}: ending process group {} left by an earlier run", caller, group));
  ::kill(-group, SIGTERM);
  if (group_ended_within(group, timing().skill_cancel_grace)) return true;
  log_warn("skills", fmt::format("{}: process group {} still running, sending SIGKILL", caller, group));
  ::kill(-group, SIGKILL);
  (void)group_ended_within(group, timing().skill_cancel_grace);
  return true;
}

void end_skill_run_leaders(const std::string& run, std::string_view caller) {
  std::vector<pid_t> leaders;
  for_each_process([&](const ProcessEntry& entry) {
    // Leaders only: of 500 and its child 501 in group 500, just 500 is collected, and the signal
    // to the group reaches both.
    if (entry.pid == entry.group && entry.pid != this_program().pid &&
        process_environment_value(entry.pid, kSkillRunVariable) == run)
      leaders.push_back(entry.pid);
    return true;
  });
  for (pid_t leader : leaders) (void)end_skill_run_group(leader, run, caller);
}

}  // namespace mossling
