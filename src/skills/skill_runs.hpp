#pragma once
// The scripts a skill operation starts (install.sh, the dependency install,
// the clean-up uninstall.sh, an earlier version's install.sh run again) are
// found again after this program is gone: each runs as the leader of a
// process group of its own, with the operation's run mark in its
// environment, and the group is kept in the operation's record
// (skill_operations.hpp). The next start of the program, or the next
// operation on that skill, ends what is left of it. A group is signalled
// only while one of its processes still carries the mark: a group id that
// has since gone to another program is never touched.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mossling {

struct SpawnOptions;

// One running instance of this program, told apart from any other that had
// the same process id before or after it.
struct RunOwner {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot;
  bool operator==(const RunOwner&) const = default;
};

// This process.
const RunOwner& this_program();

// Whether `owner` is still running (this process included).
bool still_running(const RunOwner& owner);

// The variable that carries an operation's run mark.
inline constexpr std::string_view kSkillRunVariable = "MOSSLING_SKILL_RUN";

// A new run mark: 32 random hexadecimal digits.
std::string new_skill_run();

// `options` start a leader of a process group of its own, carrying `run`.
void mark_skill_run(SpawnOptions& options, const std::string& run);

// Whether a running process of `group` carries `run`.
bool group_carries_run(pid_t group, const std::string& run);

// SIGTERM to `group` while a process of it carries `run`, the grace time to
// end (Timing::skill_cancel_grace), then SIGKILL to what is left. Logged as
// `caller`; false when nothing of the run was running there.
bool end_skill_run_group(pid_t group, const std::string& run, std::string_view caller);

// end_skill_run_group for every group led by a process that carries `run`:
// for a script that started before its group could be recorded.
void end_skill_run_leaders(const std::string& run, std::string_view caller);

}  // namespace mossling
