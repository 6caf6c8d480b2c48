#pragma once
// Installing a skill from the hub (install_custom_skill), removing an
// installed one (uninstall_custom_skill) and stopping a running install
// (cancel_skill_install). The scripts run through the login shell; their
// output reaches the interface line by line as skill-op-output, and each
// operation ends as skill_ops.hpp describes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"

namespace mossling {

class AppHandle;
struct SkillProcessHandle;
struct SpawnOptions;

// Takes the skill-operation slot for an install or an uninstall of `name`;
// its id. Errors: "Another skill install is in progress ("{}"); wait for it
// to finish or cancel it" (an install while one runs), "Cannot uninstall
// "{}" while the install of "{}" is in progress; wait for it to finish or
// cancel it", "Cannot install "{}" while the uninstall of "{}" is in
// progress; wait for it to finish" (or uninstall).
Result<std::uint64_t> reserve_skill_slot(SkillProcessHandle& handle, const std::string& name, bool uninstall);

// <hub>/<name>/uninstall.sh when the hub can be located and an entry exists there.
std::optional<std::filesystem::path> hub_uninstall_script(const std::string& name);

// How an uninstall script starts: bash on `script` through the login shell,
// in `dir`, standard input the null device, output piped.
SpawnOptions uninstall_script_options(const std::filesystem::path& script, const std::filesystem::path& dir);

// How an install script starts: `bash install.sh` in `target` through the
// login shell, standard input the null device, output piped, as the leader
// of a session of its own (a cancel signals the script and all it started).
SpawnOptions install_script_options(const std::filesystem::path& target);

// One install: its slot id, the skill, the home folder of its records and
// the run mark its scripts carry (skill_runs.hpp).
struct InstallRun {
  std::uint64_t id = 0;
  std::string name;
  std::string home;
  std::string mark;
  // The files copied into each target from the hub (paths below it).
  std::vector<std::string> copied = {};
};

// The whole install after the copies: each target's install.sh in turn.
// Ends with skill-op-done, or skill-op-error, or nothing once cancelled.
void run_install_body(const std::shared_ptr<AppHandle>& app, const InstallRun& run,
                      const std::vector<std::filesystem::path>& targets);

namespace commands {
// skillName, agentIds?; null once the copies are in place.
Result<ordered_json> install_custom_skill(CommandContext& ctx);
// skillName, agentId?; null once the uninstall has started.
Result<ordered_json> uninstall_custom_skill(CommandContext& ctx);
// No arguments; a CommandResult: "Cancelled install of "{}"" (0), or "No
// install in progress" (1).
Result<ordered_json> cancel_skill_install(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
