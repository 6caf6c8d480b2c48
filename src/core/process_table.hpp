#pragma once
// What the kernel's process table (/proc) says about processes, for finding
// again the scripts an earlier run of this program started: a process's
// group, session and start time, the group's members, and one variable of a
// process's environment. Only processes of the same user can be read whole;
// the others read as unknown.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mossling {

struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';  // 'R', 'S', 'Z' (ended, not yet reaped), ...
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  // Clock ticks after boot at which the process started: with the boot id, a
  // process id and this tell one process from any later one of the same id.
  std::uint64_t start_ticks = 0;
  bool running() const { return state != 'Z' && state != 'X'; }
};

// /proc/<pid>/stat read; nothing when there is no such process.
std::optional<ProcessEntry> read_process(pid_t pid);

// Whether a process of `group` is still running. Ended processes waiting to
// be reaped do not count: orphans are reaped by init, which not every system
// does promptly.
bool process_group_running(pid_t group);

// Calls `visit` with every running process; stops when it answers false.
void for_each_process(const std::function<bool(const ProcessEntry&)>& visit);

// Calls `visit` with every running member of `group`; stops when it answers false.
void for_each_group_member(pid_t group, const std::function<bool(const ProcessEntry&)>& visit);

// The value of `name` in the environment the process started with;
// nothing when it has none or its environment cannot be read.
std::optional<std::string> process_environment_value(pid_t pid, std::string_view name);

// This boot's id (/proc/sys/kernel/random/boot_id), "" when unknown.
std::string boot_id();

}  // namespace mossling
