#include "desktop/privacy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "app/shell_runner.hpp"
#include "core/app_identity.hpp"
#include "core/ascii.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "desktop/program_run.hpp"

namespace mossling {
namespace {

constexpr std::uint64_t kTccutilLimitSecs = 30;
// Nothing on this platform can say whether automation is allowed.
constexpr int kNotDeterminable = -1;

bool is_valid_bundle_id(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; });
}

// A signed 32-bit decimal number, optionally with a sign, and nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool check_ae_permission_native(std::string_view target, const NativeAutomationCheck& native) {
  const int status = native(target);
  log_info("tcc", fmt::format("check_ae_permission_native: target={} result={}", target, status));
  return status == 0;
}

}  // namespace

bool is_valid_tcc_service(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_ascii_alnum);
}

Result<CommandResult> reset_tcc_permission(std::string_view service) {
  log_info("skills", fmt::format("reset_tcc_permission called: tcc_service={}", service));
  if (!is_valid_tcc_service(service))
    return Err(fmt::format("Invalid tcc_service \"{}\": only [a-zA-Z0-9] allowed", service));
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {service, kAppIdentifier},
      {"AppleEvents", kAppIdentifier},
  };
  std::optional<CommandResult> failure;
  int run = 0;
  for (const auto& [svc, bundle_id] : pairs) {
    std::string line = fmt::format("tccutil reset {} {}", svc, bundle_id);
    log_info("skills", fmt::format("reset_tcc_permission: running cmd={}", line));
    CommandResult result = run_shell_with_timeout(std::move(line), kTccutilLimitSecs);
    log_info("skills", fmt::format("reset_tcc_permission: result exit_code={} output={}", result.exit_code,
                                   trim_unicode_ws(result.output)));
    if (result.exit_code != 0 && !failure) failure = std::move(result);
    ++run;
  }
  if (failure) return *failure;
  return CommandResult{"reset_tcc_permission", fmt::format("Reset {} service/bundle combinations", run), 0};
}

int native_automation_status(std::string_view) { return kNotDeterminable; }

std::filesystem::path tcc_database_path(std::string_view home) {
  return std::filesystem::path(home) / "Library/Application Support/com.apple.TCC/TCC.db";
}

bool check_tcc_db(std::string_view target) {
  if (!is_valid_bundle_id(target)) {
    log_error("tcc", fmt::format("check_tcc_db: invalid bundle ID: {}", target));
    return false;
  }
  const std::optional<std::string> home = home_text();
  if (!home) return false;
  std::string query = fmt::format(
      "SELECT count(*) FROM access WHERE service='kTCCServiceAppleEvents' AND indirect_object_identifier='{}' "
      "AND auth_value=2",
      target);
  ProgramRun run = run_program({"sqlite3", "-readonly", tcc_database_path(*home).string(), std::move(query)},
                               timing().tcc_db_query_limit);
  switch (run.outcome) {
    case ProgramRun::Outcome::spawn_failed:
      log_error("tcc", fmt::format("check_tcc_db: failed to spawn sqlite3: {}", run.error));
      return false;
    case ProgramRun::Outcome::timed_out:
      log_warn("tcc", "check_tcc_db: timed out");
      return false;
    case ProgramRun::Outcome::wait_failed:
      log_error("tcc", fmt::format("check_tcc_db: wait error: {}", run.error));
      return false;
    case ProgramRun::Outcome::exited:
      break;
  }
  if (!run.status->success()) {
    log_error("tcc", "check_tcc_db: sqlite3 exited with error");
    return false;
  }
  const std::optional<std::int32_t> count = parse_i32(trim_unicode_ws(utf8_lossy(run.out)));
  const bool granted = count && *count > 0;
  log_info("tcc", fmt::format("check_tcc_db: target={} granted={}", target, granted));
  return granted;
}

CommandResult check_automation_permission(std::string_view target, const NativeAutomationCheck& native) {
  log_info("tcc", fmt::format("check_automation_permission: target_bundle_id={}", target));
  const bool ae_granted = check_ae_permission_native(target, native);
  log_info("tcc", fmt::format("check_automation_permission: target={} ae_granted={}", target, ae_granted));
  bool granted = ae_granted;
  if (!granted) {
    granted = check_tcc_db(target);
    log_info("tcc", fmt::format("check_automation_permission: target={} db_granted={}", target, granted));
  }
  return {fmt::format("check_automation_permission {}", target), granted ? "granted" : "denied", granted ? 0 : 1};
}

namespace commands {

Result<ordered_json> reset_tcc_permission(CommandContext& ctx) {
  return command_result_value(mossling::reset_tcc_permission(ctx.text("tccService")));
}

Result<ordered_json> check_automation_permission(CommandContext& ctx) {
  return command_result_json(mossling::check_automation_permission(ctx.text("targetBundleId")));
}

}  // namespace commands

}  // namespace mossling
