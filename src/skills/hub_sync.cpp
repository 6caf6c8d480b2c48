#include "skills/hub_sync.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "app/shell_runner.hpp"
#include "core/curl_sockets.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/private_temp_dir.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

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

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

size_t write_to_file(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// GETs `url` with the token as bearer into `file`, in this process so that
// the token is in no command line. Failures read as curl's own would
// ("curl: (22) The requested URL returned error: 401", exit code 22).
CommandResult download_snapshot(const std::string& url, const std::string& token,
                                const fs::path& file) {
  CommandResult result{fmt::format("GET {}", url), "", 0};
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<CURL, CurlDeleter> curl(initialised ? curl_easy_init() : nullptr);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wbe"), &std::fclose);
  if (!curl || !out) {
    result.output = "Cannot start the snapshot download";
    result.exit_code = 1;
    return result;
  }
  std::string header = "Authorization: Bearer " + token;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      curl_slist_append(nullptr, header.c_str()), &curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  open_curl_sockets_close_on_exec(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer would hold every later sync behind it.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_to_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, out.get());
  CURLcode code = curl_easy_perform(c);
  if (std::fclose(out.release()) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR;
  if (code != CURLE_OK) {
    result.output = fmt::format("curl: ({}) {}", static_cast<int>(code),
                                error[0] ? error : curl_easy_strerror(code));
    result.exit_code = static_cast<std::int32_t>(code);
  }
  return result;
}

// Downloads and unpacks the snapshot into `tmp`; the result of the step
// that ended it.
CommandResult fetch_snapshot(const std::string& url, const std::string& token, const fs::path& tmp) {
  if (!snapshot_url_allowed(url))
    return {fmt::format("GET {}", url),
            fmt::format("Refusing to fetch the skill snapshot from {}: only HTTPS (or a loopback "
                        "address) is allowed",
                        url),
            1};
  Result<PrivateTempDir> dir = PrivateTempDir::create("mossling-skill-snapshot-");
  if (!dir) return {"sync_skill_hub", fmt::format("Cannot create a temporary folder: {}", dir.error()), 1};
  fs::path archive = dir->path() / "snapshot.tar.gz";
  log_info("skills", "sync_skill_hub: fetching snapshot from auth server");
  CommandResult download = download_snapshot(url, token, archive);
  if (download.exit_code != 0) return download;
  // GNU tar refuses absolute and ".." member names by itself; owners and
  // modes of the archive are not kept.
  return run_shell_in_background(fmt::format(
      "tar xzf {} --strip-components=1 --no-same-owner --no-same-permissions -C {} 2>&1",
      single_quote(archive.string()), single_quote(tmp.string())));
}

// Puts the unpacked snapshot in place of the hub. The old hub waits aside
// until the new one is there, and comes back when it cannot be.
std::optional<CommandResult> replace_hub(const fs::path& hub, const fs::path& tmp) {
  fs::path old = hub.parent_path() / ".skill-hub-old";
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
    fs::remove_all(old, ec);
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

std::vector<std::string> remove_deprecated_skills(const fs::path& installed) {
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub)
    log_warn("skills", fmt::format("cleanup_deprecated_skills: resolve_skills_dir failed: {} — "
                                   "uninstall.sh steps will be skipped",
                                   hub.error()));
  std::vector<std::string> removed;
  for (std::string_view name_view : DEPRECATED_SKILL_NAMES) {
    std::string name(name_view);
    fs::path dir = installed / name;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    if (!is_mossling_managed_skill(dir)) {
      log_info("skills", fmt::format("cleanup_deprecated_skills: skipping {} — not mossling-managed", name));
      continue;
    }
    log_info("skills", fmt::format("cleanup_deprecated_skills: removing deprecated skill {}", name));
    fs::path script = hub ? *hub / name / "uninstall.sh" : fs::path();
    if (hub && fs::is_regular_file(script, ec)) {
      CommandResult r = run_shell_sync(
          fmt::format("bash {} {}", single_quote(script.string()), single_quote(dir.string())));
      if (r.exit_code != 0)
        log_warn("skills", fmt::format("cleanup_deprecated_skills: uninstall.sh failed for {}: {}",
                                       name, trim_unicode_ws(r.output)));
    }
    fs::remove_all(dir, ec);
    if (ec) {
      log_error("skills", fmt::format("cleanup_deprecated_skills: failed to remove {}: {}", name, ec.message()));
      continue;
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
  std::vector<std::string> removed = remove_deprecated_skills(installed_skills_base(env->home));
  log_info("skills", fmt::format("cleanup_deprecated_skills: removed {} skills: {}", removed.size(),
                                 quoted_name_list(removed)));
  ordered_json answer = ordered_json::array();
  for (const std::string& name : removed) answer.push_back(name);
  return answer;
}

}  // namespace commands

}  // namespace mossling
