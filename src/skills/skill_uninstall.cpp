// The script runner every skill operation shares, and uninstall_custom_skill.
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/command_result.hpp"
#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/line_relay.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "setup/agents.hpp"
#include "skills/skill_install.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_recovery.hpp"

namespace mossling {

namespace fs = std::filesystem;

SpawnOptions uninstall_script_options(const fs::path& script, const fs::path& dir) {
  SpawnOptions options;
  options.argv = login_shell_argv(fmt::format("bash {}", single_quote(script.string())));
  options.cwd = dir.string();
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  options.own_process_group = false;
  return options;
}

namespace {

void run_uninstall_body(const std::shared_ptr<AppHandle>& app,
                        const std::optional<fs::path>& script, const fs::path& dir) {
  log_info("skills",
           fmt::format("uninstall_custom_skill: uninstall.sh exists={}", script.has_value()));
  int code = 0;
  if (!script) {
    log_info("skills", "uninstall_custom_skill: no uninstall.sh, skipping script execution");
  } else {
    log_info("skills", "uninstall_custom_skill: spawning uninstall.sh");
    Result<int> ran = run_uninstall_script(*app, "uninstall_custom_skill", *script, dir);
    if (!ran) {
      log_error("skills", fmt::format("uninstall_custom_skill: failed to spawn uninstall.sh: {}",
                                      ran.error()));
      return emit_skill_error(*app, fmt::format("Failed to spawn uninstall.sh: {}", ran.error()));
    }
    code = *ran;
    log_info("skills",
             fmt::format("uninstall_custom_skill: uninstall.sh completed with exit_code={}", code));
  }
  log_info("skills", "uninstall_custom_skill: removing skill directory");
  std::error_code ec;
  fs::remove_all(dir, ec);  // a link goes, never what it points to
  if (ec) {
    log_error("skills",
              fmt::format("uninstall_custom_skill: failed to remove skill dir: {}", ec.message()));
    return emit_skill_error(*app, fmt::format("Failed to remove skill dir: {}", ec.message()));
  }
  log_info("skills", "uninstall_custom_skill: skill directory removed successfully");
  if (Result<EnvSnapshot> env = read_env_snapshot()) forget_skill_copy(env->home, dir);
  log_info("skills",
           fmt::format("uninstall_custom_skill: emitting skill-op-done with exit_code={}", code));
  emit_skill_done(*app, code);
}

}  // namespace

int stream_child(AppHandle& app, ChildProcess& child) {
  log_info("skills", "stream_child: starting output streaming");
  relay_child_output(
      child, [&](OutputPipe, std::string& line) { emit_skill_output(app, line + "\n"); },
      [](OutputPipe pipe, std::size_t count) {
        log_info("skills", fmt::format("stream_child: {} lines={}", pipe_name(pipe), count));
      });
  Result<ExitStatus> status = child.wait();
  if (!status) {
    log_error("skills", fmt::format("stream_child: wait() failed: {}", status.error()));
    return 1;
  }
  const int code = status->exit_code_or_one();
  log_info("skills", fmt::format("stream_child: exit_code={}", code));
  return code;
}

std::optional<fs::path> hub_uninstall_script(const std::string& name) {
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub) return std::nullopt;
  fs::path script = *hub / name / "uninstall.sh";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(script, ec))) return std::nullopt;
  return script;
}

Result<int> run_uninstall_script(AppHandle& app, std::string_view caller, const fs::path& script,
                                 const fs::path& dir) {
  Result<ChildProcess> child = ChildProcess::spawn(uninstall_script_options(script, dir));
  if (!child) return Err(child.error());
  log_info("skills", fmt::format("{}: uninstall.sh spawned, pid={}", caller, child->pid()));
  return stream_child(app, *child);
}

namespace commands {

Result<ordered_json> uninstall_custom_skill(CommandContext& ctx) {
  const std::string& name = ctx.text("skillName");
  const std::optional<std::string> agent = ctx.optional_text("agentId");
  log_info("skills", fmt::format("uninstall_custom_skill called: skill_name={} agent_id={}", name,
                                 agent ? fmt::format("Some(\"{}\")", *agent) : "None"));
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  if (Result<void> valid = validate_skill_name(name); !valid) return Err(valid.error());
  log_info("skills", "uninstall_custom_skill: skill_name validated");
  fs::path dir = installed_skills_base(env->home) / name;
  if (agent) {
    Result<std::string> workspace = resolve_workspace_path_for_agent(env->home, *agent);
    if (!workspace) return Err(workspace.error());
    dir = fs::path(*workspace) / "skills" / name;
  }
  log_info("skills", fmt::format("uninstall_custom_skill: skill_dir={}", dir.string()));
  // An install, registration or update of the skill that was stopped half
  // way is picked up first, so what is removed is a whole copy.
  recover_skill_operations(env->home, ctx.app_ptr(), name);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    log_error("skills", "uninstall_custom_skill: skill_dir does not exist");
    return Err(fmt::format("Skill \"{}\" is not installed at {}", name, dir.string()));
  }
  // The user asked for the folder to go, so it goes whoever's it is; but the
  // hub's script runs only in a copy that is still the application's (a
  // linked folder, the user's own skill of that name, a copy the user added
  // files to are theirs, and a link goes without what it points to).
  std::optional<fs::path> script = hub_uninstall_script(name);
  if (script) {
    const std::vector<fs::path> versions = hub_versions_of(env->home, script->parent_path().parent_path(), name);
    const CopyClaim claim = check_skill_copy(env->home, dir, name, versions, "uninstall_custom_skill");
    if (!claim.origin) {
      log_warn("skills", fmt::format("uninstall_custom_skill: {} — {}; removing it as asked, without running "
                                     "the hub's uninstall.sh",
                                     dir.string(), claim.why_not));
      script.reset();
    }
  }
  spawn_task([app = ctx.app_ptr(), script = std::move(script), dir] {
    run_uninstall_body(app, script, dir);
  });
  return ordered_json(nullptr);
}

}  // namespace commands

}  // namespace mossling
