#pragma once
// How a skill operation runs the scripts it starts on its own account (the
// dependency install, the hub's uninstall.sh that cleans a cancelled or
// interrupted first install, an earlier version's install.sh run again): each
// is marked with the operation's run and its process group kept in the
// operation's record (skill_runs.hpp), and none runs without a bound where
// someone waits for it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_result.hpp"
#include "core/result.hpp"

namespace mossling {

class AppHandle;
class ChildProcess;
struct SpawnOptions;

// Where a script's group is kept while it runs: the operation on `target`
// in the records of `home`, whose run mark it carries.
struct ScriptRecord {
  std::string home;
  std::filesystem::path target;
  std::string run;
};

// Notes in the operation that a script starts, starts it marked with the
// run (leading a group of its own) and notes its group. Once the program is
// quitting it is refused (kQuittingRefusal) and nothing is noted; one that
// cannot start leaves the note as it was.
Result<ChildProcess> spawn_recorded_script(SpawnOptions options, const ScriptRecord& record);

// After SIGTERM to the child's whole group: the grace time (Timing::
// skill_cancel_grace) for it to end, then SIGKILL for whatever is left
// ("{caller}: {what} process group still running, sending SIGKILL").
void end_group_after_term(ChildProcess& child, std::string_view caller, std::string_view what);

// SIGTERM to the child's whole group, then end_group_after_term.
void stop_script_group(ChildProcess& child, std::string_view caller, std::string_view what);

struct BoundedRun {
  int exit_code = 1;
  // It ran past its limit and its group was stopped.
  bool stopped = false;
  // It ended, but left something running that held its output open past the
  // grace time, and that was stopped (Leftovers::end).
  bool leftovers_stopped = false;
  // The signal that ended it, when one did (also one sent from outside).
  std::optional<int> signal;
  // Its output, lines in the order they came, up to kKeptScriptOutput bytes.
  std::string output;
};

inline constexpr std::size_t kKeptScriptOutput = 64 << 10;

// What becomes of whatever a script left running that still holds its
// output once the grace time is over: kept (an install.sh may start a
// service of the skill's), or ended with the script's group (a script that
// takes a skill away leaves nothing of it behind).
enum class Leftovers { keep, end };

// Starts a script with spawn_recorded_script and lets it run up to `limit`;
// past it, stop_script_group. Its lines reach `app` (when given) as
// skill-op-output as they come; once it has ended its output is awaited only
// the grace time more (something it left running may hold it open). Error:
// it could not be started.
Result<BoundedRun> run_bounded_script(const std::shared_ptr<AppHandle>& app, SpawnOptions options,
                                      const ScriptRecord& record, std::chrono::milliseconds limit,
                                      std::string_view caller, std::string_view what,
                                      Leftovers leftovers = Leftovers::keep);

// The dependency install of a copy's scripts folder (dependency_install_line)
// through the login shell, recorded as the operation's script, within the
// background line limit (Timing::background_line_limit): past it its whole
// process group is stopped and the answer fails with the note saying so. The
// step dependencies_running is reached once it runs.
CommandResult run_recorded_dependency_install(const std::filesystem::path& scripts_dir, const ScriptRecord& record);

}  // namespace mossling
