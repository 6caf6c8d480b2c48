#include "skills/skill_register.hpp"

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "setup/agents.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_recovery.hpp"
#include "skills/skill_steps.hpp"
#include "skills/target_rollback.hpp"

namespace mossling {

namespace fs = std::filesystem;

Result<void> bootstrap_script_dependencies(std::string_view name, const fs::path& skill_dir,
                                           const ScriptRecord& record) {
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
  CommandResult r = run_recorded_dependency_install(scripts, record);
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

// What a registration does to its target.
enum class Work {
  nothing,       // the copy stays as it is
  dependencies,  // the copy stays; its missing dependencies are installed
  fresh,         // a new copy (replacing an outdated one of an agent)
};

bool dependencies_missing(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "scripts" / "package.json", ec) &&
         !fs::is_directory(dir / "scripts" / "node_modules", ec);
}

// A new copy from the hub at `target`, its dependencies installed; rolled
// back when a step fails.
Result<void> register_fresh(CommandContext& ctx, const std::string& home, const std::string& name,
                            const fs::path& source, const fs::path& target) {
  const std::string run = new_skill_run();
  if (Result<void> begun = begin_fresh_targets(home, name, SkillOpKind::registration, run, {target}); !begun)
    return begun;
  std::vector<std::string> copied;
  Result<void> done = copy_dir_recursive(source, target, skill_copy_excludes(source), &copied);
  if (done) {
    skill_step_reached(SkillStep::copying);
    // An agent's outdated copy hands on what it gained.
    Result<std::vector<std::string>> carried = carry_gained_files(home, target, name, "register_custom_skill");
    done = carried ? bootstrap_script_dependencies(name, target, {home, target, run}) : Err(carried.error());
  }
  if (!done) {
    if (std::optional<SkillOp> op = find_skill_op(home, target))
      (void)roll_back_target(home, *op, {ctx.app_ptr(), "register_custom_skill", false});
    return done;
  }
  return keep_target(home, target, name, CopyOrigin::installed,
                     CopySetUp{.known = true, .install_script = std::nullopt}, copied);
}

// The missing dependencies of a copy that stays; taken out again when
// their install fails.
Result<void> register_dependencies(CommandContext& ctx, const std::string& home, const std::string& name,
                                   const fs::path& target, CopyOrigin origin) {
  const std::string run = new_skill_run();
  SkillOp op = new_skill_op(target, name, SkillOpKind::registration, run);
  op.in_place = true;
  if (Result<void> begun = begin_skill_ops(home, std::span(&op, 1)); !begun) return begun;
  if (Result<void> done = bootstrap_script_dependencies(name, target, {home, target, run}); !done) {
    (void)roll_back_target(home, op, {ctx.app_ptr(), "register_custom_skill", false});
    return done;
  }
  settle_in_place(home, target, name, origin);
  return {};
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
  recover_skill_operations(env->home, ctx.app_ptr(), name);
  // A copy that an uninstall (or a rollback) is taking away is never
  // answered as registered, nor a folder an install (or another
  // registration) is filling now: it may still fail and go.
  if (Result<void> free = check_target_free(env->home, name, *target); !free) return Err(free.error());
  if (Result<void> usable = check_skill_records_writable(env->home); !usable)
    return Err(unrecorded_text(SkillOpKind::registration, name, usable.error()));

  Outcome outcome = Outcome::Registered;
  Work work = Work::fresh;
  CopyOrigin origin = CopyOrigin::installed;
  const fs::file_status existing = fs::symlink_status(*target, ec);
  // A file of the user's (or a pipe, a device) where the copy belongs: the
  // copy's own folder cannot be made there, and the file is never moved
  // aside for it.
  if (fs::exists(existing) && !fs::is_directory(existing) && !fs::is_symlink(existing))
    return Err(fmt::format("mkdir {}: {}", target->string(), std::make_error_code(std::errc::file_exists).message()));
  if (fs::is_directory(existing) || fs::is_symlink(existing)) {
    outcome = Outcome::AlreadyThere;
    std::optional<CopyOrigin> ours = ours_to_touch(env->home, *target, name, *hub);
    // Anything else is the user's and stays untouched.
    work = !ours ? Work::nothing : dependencies_missing(*target) ? Work::dependencies : Work::nothing;
    if (ours) origin = *ours;
    if (ours && agent && agent_copy_outdated(source, *target, name, *agent)) {
      work = Work::fresh;
      outcome = Outcome::Updated;
    }
  }
  Result<void> done;
  if (work == Work::fresh) done = register_fresh(ctx, env->home, name, source, *target);
  if (work == Work::dependencies) done = register_dependencies(ctx, env->home, name, *target, origin);
  if (!done) return Err(done.error());
  const std::optional<std::string> notice = take_damaged_records_notice();
  return command_result_json({fmt::format("register_custom_skill {}", name),
                              notice.value_or("") + outcome_sentence(outcome, name, agent, *target), 0});
}

}  // namespace commands

}  // namespace mossling
