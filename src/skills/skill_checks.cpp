/*
 * Builds the shell line for a skill's check and runs it under a time limit. Both commands share
 * one body and differ only in a constant that carries the log texts and the limit. The skill name
 * is validated before it becomes part of a path, and a check that cannot be run still answers with
 * a result the interface can show.
 */
#include "skills/skill_checks.hpp"

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

std::string build_skill_check_command(const fs::path& skills_dir, std::string_view name,
                                      std::string_view command) {
  fs::path folder = skills_dir / name;
  std::error_code ec;
  // Without the folder the cd would fail and the check would not run, so the command goes alone.
  if (!fs::is_directory(folder, ec)) return std::string(command);
  return fmt::format("cd {} && {}", single_quote(folder.string()), command);
}

namespace {

struct CheckKind {
  std::string_view name;         // the command's own name, for its log lines
  std::string_view running_log;  // with the command line
  // A pointer to a member, so the limit is read from timing() at each check and not fixed when the
  // constant is made.
  std::chrono::seconds Timing::*limit;
};

constexpr CheckKind kReadiness{"check_skill_readiness",
                               "check_skill_readiness: running with 5s timeout: {}",
                               &Timing::skill_readiness_limit};
constexpr CheckKind kPermission{"check_skill_permission",
                                "check_skill_permission: running shell_cmd={}",
                                &Timing::skill_permission_limit};

Result<ordered_json> run_skill_check(CommandContext& ctx, const CheckKind& kind) {
  const std::string& skill_name = ctx.text("skillName");
  const std::string& check_command = ctx.text("checkCommand");
  log_info("skills", fmt::format("{} called: skill_name={} check_command={}", kind.name,
                                 skill_name, check_command));
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  // Has to come before the name is joined to a path below.
  if (Result<void> valid = validate_skill_name(skill_name); !valid) return Err(valid.error());
  // Always the shared installed copy, never an agent's workspace copy.
  std::string line =
      build_skill_check_command(installed_skills_base(env->home), skill_name, check_command);
  log_info("skills", fmt::format(fmt::runtime(kind.running_log), line));
  // The page reads the accounts a check prints as one JSON document.
  Result<CommandResult> checked = run_shell_for_document(line, timing().*kind.limit, {.what = "check's answer"});
  // A run that fails is answered as exit code 1 with the error as its output; only the two returns
  // above reject the command.
  if (!checked) return command_result_json({std::move(line), checked.error(), 1});
  return command_result_json(std::move(checked).value());
}

}  // namespace

namespace commands {

Result<ordered_json> check_skill_readiness(CommandContext& ctx) {
  return run_skill_check(ctx, kReadiness);
}

Result<ordered_json> check_skill_permission(CommandContext& ctx) {
  return run_skill_check(ctx, kPermission);
}

}  // namespace commands

}  // namespace mossling
