#include "skills/skill_register.hpp"

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "setup/agents.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

Result<void> bootstrap_script_dependencies(std::string_view name, const fs::path& skill_dir) {
  fs::path scripts = skill_dir / "scripts";
  std::error_code ec;
  if (!fs::is_regular_file(scripts / "package.json", ec)) {
    log_info("skills", fmt::format("bootstrap_script_dependencies: skill={} no scripts/package.json, "
                                   "skipping",
                                   name));
    return {};
  }
  if (fs::is_directory(scripts / "node_modules", ec)) {
    log_info("skills", fmt::format("bootstrap_script_dependencies: skill={} node_modules already "
                                   "present, skipping",
                                   name));
    return {};
  }
  log_info("skills", fmt::format("bootstrap_script_dependencies: installing deps for skill={} in {}",
                                 name, scripts.string()));
  CommandResult r = run_shell_sync(dependency_install_line(scripts));
  if (r.exit_code != 0) {
    std::string output(trim_unicode_ws(r.output));
    log_error("skills", fmt::format("bootstrap_script_dependencies: skill={} exit_code={} output={}",
                                    name, r.exit_code, output));
    return Err(fmt::format("Failed to install dependencies for \"{}\". {}", name, output));
  }
  log_info("skills", fmt::format("bootstrap_script_dependencies: completed for skill={}", name));
  return {};
}

namespace {

enum class Outcome { Registered, AlreadyThere, Updated };

std::string outcome_sentence(Outcome outcome, const std::string& name,
                             const std::optional<std::string>& agent, const fs::path& target) {
  std::string at = target.string();
  if (!agent) {
    if (outcome == Outcome::Registered)
      return fmt::format("Skill \"{}\" registered at {} (setup deferred).", name, at);
    return fmt::format("Skill \"{}\" already registered at {}.", name, at);
  }
  switch (outcome) {
    case Outcome::Registered:
      return fmt::format("Skill \"{}\" registered for agent \"{}\" at {} (setup deferred).", name,
                         *agent, at);
    case Outcome::AlreadyThere:
      return fmt::format("Skill \"{}\" already registered for agent \"{}\" at {}.", name, *agent, at);
    case Outcome::Updated:
      break;
  }
  return fmt::format("Skill \"{}\" updated for agent \"{}\" at {}.", name, *agent, at);
}

// Whether an agent's existing copy must be refreshed: the hub names a
// version and the copy has none or another (any difference counts).
bool agent_copy_outdated(const fs::path& source, const fs::path& target, const std::string& name,
                         const std::string& agent) {
  std::optional<std::string> bundled = read_skill_version(source / "metadata.json");
  std::optional<std::string> current = read_skill_version(target / "metadata.json");
  if (!bundled || bundled == current) return false;
  log_info("skills", fmt::format("register_custom_skill: {} needs update for agent {} (bundled={} "
                                 "installed={})",
                                 name, agent, version_text(bundled), version_text(current)));
  return true;
}

// Whether an existing target may be refreshed, have its dependencies
// installed and its scaffolding removed: only while it is the application's
// copy (skill_ownership.hpp). Anything else is the user's and stays
// untouched.
std::optional<CopyOrigin> ours_to_touch(const std::string& home, const fs::path& target, const std::string& name,
                                        const fs::path& hub) {
  return claim_skill_copy(home, target, name, hub_versions_of(home, hub, name), "register_custom_skill");
}

Result<fs::path> registration_target(const std::string& home, const std::string& name,
                                     const std::optional<std::string>& agent) {
  if (!agent) return installed_skills_base(home) / name;
  Result<std::string> workspace = resolve_workspace_path_for_agent(home, *agent);
  if (!workspace) return Err(workspace.error());
  return fs::path(*workspace) / "skills" / name;
}

}  // namespace

namespace commands {

Result<ordered_json> register_custom_skill(CommandContext& ctx) {
  const std::string& name = ctx.text("skillName");
  std::optional<std::string> agent = ctx.optional_text("agentId");
  log_info("skills", fmt::format("register_custom_skill called: skill_name={} agent_id={}", name,
                                 version_text(agent)));
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  if (Result<void> valid = validate_skill_name(name); !valid) return Err(valid.error());
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub) return Err(hub.error());
  fs::path source = *hub / name;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec)))
    return Err(fmt::format("Skill \"{}\" not found in skills/", name));
  Result<fs::path> target = registration_target(env->home, name, agent);
  if (!target) return Err(target.error());

  Outcome outcome = Outcome::Registered;
  CopyOrigin origin = CopyOrigin::installed;
  bool copy = true;
  const fs::file_status existing = fs::symlink_status(*target, ec);
  if (fs::is_directory(existing) || fs::is_symlink(existing)) {
    outcome = Outcome::AlreadyThere;
    std::optional<CopyOrigin> ours = ours_to_touch(env->home, *target, name, *hub);
    if (!ours) {
      return command_result_json({fmt::format("register_custom_skill {}", name),
                                  outcome_sentence(outcome, name, agent, *target), 0});
    }
    origin = *ours;
    copy = agent && agent_copy_outdated(source, *target, name, *agent);
    if (copy) {
      if (Result<void> r = clean_installed_dir_for_update(*target); !r) return Err(r.error());
      outcome = Outcome::Updated;
    }
  }
  // From here on the folder holds what this registration put there, also
  // when a step fails: it is recorded as it stands.
  Result<void> done = copy ? copy_dir_recursive(source, *target, skill_copy_excludes(source)) : Result<void>();
  if (done) done = bootstrap_script_dependencies(name, *target);
  if (done) remove_scaffolding(*target);
  if (fs::is_directory(fs::symlink_status(*target, ec))) record_skill_copy(env->home, *target, name, origin);
  if (!done) return Err(done.error());
  return command_result_json({fmt::format("register_custom_skill {}", name),
                              outcome_sentence(outcome, name, agent, *target), 0});
}

}  // namespace commands

}  // namespace mossling
