#include "skills/hub_sync.hpp"

#include "skills/install_target.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "app/shell_runner.hpp"
#include "core/capped_download.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/private_temp_dir.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"
#include "skills/hub_archive.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_places.hpp"
#include "skills/skill_recovery.hpp"
#include "skills/skill_removal.hpp"

namespace mossling {

namespace fs = std::filesystem;

SkillHubLimits& skill_hub_limits() {
  static SkillHubLimits limits;
  return limits;
}

namespace {

bool has_non_blank(std::string_view text) { return !trim_unicode_ws(text).empty(); }

std::optional<std::string> configured_token(std::string_view home) {
  Result<std::string> text = read_text_file(tidewell_config_path(home));
  if (!text) return std::nullopt;
  Result<json> root = parse_json5(*text);
  if (!root) return std::nullopt;
  const json* node = &*root;
  for (const char* key : {"models", "providers", "mossling-managed"}) {
    if (!node->is_object() || !node->contains(key)) return std::nullopt;
    node = &(*node)[key];
  }
  if (!node->is_object() || !node->contains("apiKey")) return std::nullopt;
  const json& key = (*node)["apiKey"];
  if (!key.is_string() || !has_non_blank(key.get_ref<const std::string&>())) return std::nullopt;
  return key.get<std::string>();
}

}  // namespace

std::optional<std::string> choose_hub_token(std::string_view home,
                                            const std::optional<std::string>& argument) {
  if (argument && has_non_blank(*argument)) return std::string(trim_unicode_ws(*argument));
  return configured_token(home);
}

bool snapshot_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;
  std::string_view host;
  if (rest.starts_with("[")) {
    host = rest.substr(0, rest.find(']') + 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  in_addr v4{};
  std::string name(host);
  return host == "localhost" || host == "[::1]" ||
         (::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
}

namespace {

// The download's failure as curl's own command line reports one
// ("curl: (22) ..."), so the answer reads as it always has.
CommandResult download_failure(const std::string& url, const CappedDownloadFailure& failure) {
  return {fmt::format("GET {}", url), fmt::format("curl: ({}) {}", failure.curl_code, failure.text),
          failure.curl_code != 0 ? failure.curl_code : 1};
}

// Whether `dir` holds a skill: a folder (not a link) with a SKILL.md file,
// as a skill of the hub must have to be listed at all.
bool holds_a_skill(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (fs::is_directory(it->symlink_status(kind_ec)) &&
        fs::is_regular_file(fs::symlink_status(it->path() / "SKILL.md", kind_ec)))
      return true;
  }
  return false;
}

// Downloads and unpacks the snapshot into `tmp`, within the sync's limits;
// the result of the step that ended it. The token travels in a header of
// this process, never in a command line.
CommandResult fetch_snapshot(const std::string& url, const std::string& token, const fs::path& tmp) {
  if (!snapshot_url_allowed(url))
    return {fmt::format("GET {}", url),
            fmt::format("Refusing to fetch the skill snapshot from {}: only HTTPS (or a loopback "
                        "address) is allowed",
                        url),
            1};
  const auto deadline = std::chrono::steady_clock::now() + timing().skill_hub_sync_limit;
  const SkillHubLimits& limits = skill_hub_limits();
  Result<PrivateTempDir> dir = PrivateTempDir::create("mossling-skill-snapshot-");
  if (!dir) return {"sync_skill_hub", fmt::format("Cannot create a temporary folder: {}", dir.error()), 1};
  CappedDownloadRequest request;
  request.url = url;
  request.headers = {"Authorization: Bearer " + token};
  request.max_bytes = limits.max_download_bytes;
  request.time_limit = timing().skill_hub_sync_limit;
  request.stall_limit = timing().skill_hub_stall_limit;
  request.to_file = dir->path() / "snapshot.tar.gz";
  log_info("skills", "sync_skill_hub: fetching snapshot from auth server");
  CappedDownload download = capped_download(request);
  if (!download) return download_failure(url, download.failure());
  Result<HubArchiveContents> unpacked = unpack_hub_archive(
      *request.to_file, tmp, {limits.max_unpacked_bytes, limits.max_members, deadline});
  if (!unpacked)
    return {"sync_skill_hub",
            fmt::format("The skill snapshot was refused: {}; the skill hub stays as it was", unpacked.error()), 1};
  // A readable archive with nothing in it (a fault at the service, a cut
  // upload) would otherwise empty the hub, and every install with it.
  if (!holds_a_skill(tmp))
    return {"sync_skill_hub",
            "The skill snapshot was refused: it holds no skill folder with a SKILL.md; the skill hub stays as it "
            "was",
            1};
  log_info("skills", fmt::format("sync_skill_hub: unpacked {} files and {} folders ({} members passed over)",
                                 unpacked->files, unpacked->folders, unpacked->passed_over));
  return {fmt::format("GET {}", url), "", 0};
}

// Puts the unpacked snapshot in place of the hub. The old hub waits aside
// until the new one is there, and comes back when it cannot be; once the new
// one is in place the old one is kept as the previous hub, which the version
// update compares copies installed before their installs were recorded with.
std::optional<CommandResult> replace_hub(const fs::path& hub, const fs::path& tmp) {
  const fs::path old = hub.parent_path() / ".skill-hub-old";
  std::error_code ec;
  fs::remove_all(old, ec);
  bool had_old = fs::exists(fs::symlink_status(hub, ec));
  if (had_old) {
    fs::rename(hub, old, ec);
    if (ec) {
      log_info("skills", "sync_skill_hub: removing old hub dir");
      fs::remove_all(hub, ec);
      had_old = false;
    }
  }
  std::optional<CommandResult> failure;
  fs::rename(tmp, hub, ec);
  if (ec) {
    log_warn("skills", fmt::format("sync_skill_hub: rename failed, falling back to copy: {}", ec.message()));
    fs::create_directories(hub, ec);
    // "/." copies the folder's content into the hub (GNU cp).
    CommandResult copy = run_shell_in_background(fmt::format(
        "cp -R {} {}", single_quote(tmp.string() + "/."), single_quote(hub.string())));
    fs::remove_all(tmp, ec);
    if (copy.exit_code != 0) {
      log_warn("skills", fmt::format("sync_skill_hub: fallback copy also failed: {}",
                                     trim_unicode_ws(copy.output)));
      fs::remove_all(hub, ec);
      if (had_old) fs::rename(old, hub, ec);
      had_old = false;
      failure = std::move(copy);
    }
  }
  if (had_old) {
    log_info("skills", "sync_skill_hub: removing old hub dir");
    const fs::path previous = hub.parent_path() / kPreviousSkillHubName;
    fs::remove_all(previous, ec);
    fs::rename(old, previous, ec);
    if (ec) fs::remove_all(old, ec);
  }
  return failure;
}

std::mutex& one_sync_at_a_time() {
  static std::mutex* lock = new std::mutex;  // syncs may still run during exit
  return *lock;
}

bool holds_a_folder(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) return true;
  }
  return false;
}

}  // namespace

std::optional<CommandResult> seed_skill_hub(std::string_view home, const fs::path& shipped) {
  const fs::path hub = skill_hub_dir(home);
  std::lock_guard lock(one_sync_at_a_time());
  std::error_code ec;
  if (fs::exists(fs::symlink_status(hub, ec)) || !holds_a_folder(shipped)) return std::nullopt;
  log_info("skills", fmt::format("sync_skill_hub: no session token yet — seeding the skill hub from {}",
                                 shipped.string()));
  const fs::path tmp = hub.parent_path() / ".skill-hub-sync-tmp";
  fs::create_directories(hub.parent_path(), ec);
  fs::remove_all(tmp, ec);
  CommandResult result{"sync_skill_hub", "", 0};
  if (Result<void> copied = copy_dir_recursive(shipped, tmp, {}); !copied) {
    fs::remove_all(tmp, ec);
    result.output = fmt::format("Cannot seed the skill hub from {}: {}", shipped.string(), copied.error());
    result.exit_code = 1;
    return result;
  }
  if (std::optional<CommandResult> failure = replace_hub(hub, tmp)) {
    failure->exit_code = failure->exit_code == 0 ? 1 : failure->exit_code;
    return failure;
  }
  result.output = fmt::format("No session token available — skill hub seeded from {}", shipped.string());
  return result;
}

CommandResult sync_skill_hub_with_token(std::string_view home, const std::string& token) {
  std::lock_guard lock(one_sync_at_a_time());
  fs::path hub = skill_hub_dir(home);
  fs::path tmp = hub.parent_path() / ".skill-hub-sync-tmp";
  std::error_code ec;
  fs::create_directories(hub.parent_path(), ec);
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp, ec);
  CommandResult download = fetch_snapshot(auth_server_base_url() + "/api/skills/snapshot", token, tmp);
  if (download.exit_code != 0) {
    log_warn("skills", fmt::format("sync_skill_hub: snapshot fetch/extract failed: {}",
                                   trim_unicode_ws(download.output)));
    fs::remove_all(tmp, ec);
    return download;
  }
  if (std::optional<CommandResult> failure = replace_hub(hub, tmp)) {
    failure->exit_code = failure->exit_code == 0 ? 1 : failure->exit_code;
    return *failure;
  }
  log_info("skills", "sync_skill_hub: success");
  return download;
}

namespace {

// The deprecated skill's uninstall.sh, bounded as an uninstall's: a script
// that hangs, or leaves something holding its output, would keep the whole
// clean-up waiting. False when it was refused or ended from outside (the
// program quitting): the removal is then the next start's.
bool run_cleanup_script(std::string_view home, const SkillOp& op, const fs::path& script) {
  Result<BoundedRun> ran = run_removal_script(nullptr, home, op, script);
  // Refused because the program is quitting: the copy stays until it has run.
  if (!ran && leave_if_quitting(home, op)) return false;
  if (ran && ended_from_outside(*ran)) {
    leave_skill_op(home, op);
    log_warn("skills", fmt::format("cleanup_deprecated_skills: uninstall.sh of {} was ended before it finished — "
                                   "the next start finishes its removal",
                                   op.skill));
    return false;
  }
  const std::string why =
      !ran ? ran.error() : ran->stopped ? std::string("Timed out") : std::string(trim_unicode_ws(ran->output));
  if (!ran || ran->exit_code != 0)
    log_warn("skills", fmt::format("cleanup_deprecated_skills: uninstall.sh failed for {}: {}", op.skill, why));
  return true;
}

std::vector<std::string> remove_deprecated_skills(std::string_view home, const fs::path& installed) {
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub)
    log_warn("skills", fmt::format("cleanup_deprecated_skills: resolve_skills_dir failed: {} — "
                                   "uninstall.sh steps will be skipped",
                                   hub.error()));
  std::vector<std::string> removed;
  for (std::string_view name_view : DEPRECATED_SKILL_NAMES) {
    std::string name(name_view);
    fs::path dir = installed / name;
    // What a clean-up or an uninstall of it that was stopped half-way left
    // is finished first.
    recover_skill_operations(home, nullptr, name);
    std::error_code ec;
    // A folder the user linked in is never the application's to remove.
    if (!fs::is_directory(fs::symlink_status(dir, ec))) continue;
    if (!is_mossling_managed_skill(home, dir)) {
      log_info("skills", fmt::format("cleanup_deprecated_skills: skipping {} — not mossling-managed", name));
      continue;
    }
    // Removed only while it is still the copy this application put there:
    // the user's notes in it make it theirs.
    const std::vector<fs::path> versions = hub_versions_of(home, hub ? std::optional(*hub) : std::nullopt, name);
    if (!claim_skill_copy(home, dir, name, versions, "cleanup_deprecated_skills")) continue;
    // Nobody asked for this removal: a copy that gained files stays.
    if (std::optional<std::vector<std::string>> gained = gained_entries_of(home, dir); !gained || !gained->empty()) {
      log_warn("skills",
               fmt::format("cleanup_deprecated_skills: leaving {} alone — files were added to it", dir.string()));
      continue;
    }
    log_info("skills", fmt::format("cleanup_deprecated_skills: removing deprecated skill {}", name));
    fs::path script = hub ? *hub / name / "uninstall.sh" : fs::path();
    const bool has_script = hub && fs::is_regular_file(script, ec);
    // Recorded as an uninstall is, so that a quit or a kill while its
    // uninstall.sh runs leaves it for the next start to finish.
    Result<SkillOp> op = begin_skill_removal(home, name, dir, SkillOpKind::cleanup, has_script);
    if (!op) {
      log_warn("skills", fmt::format("cleanup_deprecated_skills: skipping {} — {}", name, op.error()));
      continue;
    }
    if (has_script && !run_cleanup_script(home, *op, script)) continue;
    // As an uninstall removes it: a stop while its files go leaves no half
    // skill under its name for the next pass to take for the user's.
    bool moved = false;
    if (Result<void> gone = remove_recorded_copy(home, *op, moved); !gone) {
      log_error("skills", fmt::format("cleanup_deprecated_skills: failed to remove {}: {}", name, gone.error()));
      if (!moved) continue;
    }
    log_info("skills", fmt::format("cleanup_deprecated_skills: removed {}", name));
    removed.push_back(name);
  }
  return removed;
}

}  // namespace

namespace commands {

Result<ordered_json> sync_skill_hub(CommandContext& ctx) {
  log_info("skills", "sync_skill_hub: entry");
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  std::optional<std::string> token = choose_hub_token(env->home, ctx.optional_text("token"));
  if (!token) {
    // Nobody has signed in yet: a first set-up still finds the default
    // skills, in the catalogue the program ships.
    if (Result<fs::path> resources = resource_dir()) {
      if (std::optional<CommandResult> seeded = seed_skill_hub(env->home, *resources / "skills"))
        return command_result_json(*seeded);
    }
    log_warn("skills", "sync_skill_hub: no managed session token found — skipping skill hub sync");
    return command_result_json(
        {"sync_skill_hub", "No session token available — skill hub sync skipped", 1});
  }
  return command_result_json(sync_skill_hub_with_token(env->home, *token));
}

Result<ordered_json> cleanup_deprecated_skills(CommandContext&) {
  log_info("skills", "cleanup_deprecated_skills: entry");
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  std::vector<std::string> removed = remove_deprecated_skills(env->home, installed_skills_base(env->home));
  log_info("skills", fmt::format("cleanup_deprecated_skills: removed {} skills: {}", removed.size(),
                                 quoted_name_list(removed)));
  ordered_json answer = ordered_json::array();
  for (const std::string& name : removed) answer.push_back(name);
  return answer;
}

}  // namespace commands

}  // namespace mossling
