#include "skills/skill_copy.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "app/shell_runner.hpp"
#include "core/env.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "gateway/tidewell_config.hpp"
#include "skills/skill_metadata.hpp"
#include "skills/skill_ops.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

std::optional<std::string> read_skill_version(const fs::path& metadata_file) {
  std::error_code ec;
  if (!fs::is_regular_file(metadata_file, ec)) return std::nullopt;
  Result<SkillMetadata> metadata = read_skill_metadata(metadata_file);
  if (!metadata) return std::nullopt;
  return metadata->version;
}

std::string quoted_name_list(std::span<const std::string> names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i)
    out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", names[i]);
  return out + "]";
}

std::string version_text(const std::optional<std::string>& version) {
  return version ? fmt::format("\"{}\"", *version) : "none";
}

std::vector<std::string> read_skill_excludes(const fs::path& dir) {
  fs::path file = dir / "metadata.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  Result<std::string> text = read_text_file(file);
  if (!text) {
    log_warn("skills", fmt::format("read_skill_excludes: failed to read {}: {}", file.string(),
                                   text.error()));
    return {};
  }
  Result<SkillMetadata> metadata = parse_skill_metadata(*text);
  if (!metadata) {
    log_warn("skills", fmt::format("read_skill_excludes: failed to parse {}: {}", file.string(),
                                   metadata.error()));
    return {};
  }
  std::vector<std::string> excludes = metadata->exclude.value_or(std::vector<std::string>{});
  if (!excludes.empty())
    log_info("skills", fmt::format("read_skill_excludes: skill has excludes={}",
                                   quoted_name_list(excludes)));
  return excludes;
}

std::vector<std::string> skill_copy_excludes(const fs::path& hub_skill_dir) {
  std::vector<std::string> excludes(SCAFFOLDING_NAMES.begin(), SCAFFOLDING_NAMES.end());
  for (std::string& name : read_skill_excludes(hub_skill_dir)) excludes.push_back(std::move(name));
  return excludes;
}

namespace {

bool excluded(std::span<const std::string> excludes, const std::string& name) {
  return std::find(excludes.begin(), excludes.end(), name) != excludes.end();
}

// Whether the link `link` resolves to a place inside `root` (already
// canonical). A link that cannot be resolved counts as inside: copying it
// then fails with the system's own reason.
bool link_stays_inside(const fs::path& link, const fs::path& root) {
  std::error_code ec;
  fs::path target = fs::canonical(link, ec);
  if (ec) return true;
  fs::path rel = target.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

Result<void> copy_tree(const fs::path& src, const fs::path& dst,
                       std::span<const std::string> excludes, const fs::path& root) {
  log_info("skills", fmt::format("copy_dir_recursive: {} -> {}", src.string(), dst.string()));
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return Err(fmt::format("mkdir {}: {}", dst.string(), ec.message()));
  fs::directory_iterator it(src, ec);
  if (ec) return Err(fmt::format("read_dir {}: {}", src.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(fmt::format("dir entry: {}", ec.message()));
    const fs::directory_entry& entry = *it;
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return Err(fmt::format("file_type: {}", ec.message()));
    std::string name = entry.path().filename().string();
    fs::path to = dst / entry.path().filename();
    if (excluded(excludes, name)) {
      log_info("skills", fmt::format("copy_dir_recursive: skipping excluded file {}", name));
    } else if (fs::is_directory(status)) {
      if (Result<void> r = copy_tree(entry.path(), to, excludes, root); !r) return r;
    } else if (fs::is_symlink(status) && !link_stays_inside(entry.path(), root)) {
      log_warn("skills", fmt::format("copy_dir_recursive: skipping link {} — its target lies "
                                     "outside the skill folder",
                                     entry.path().string()));
    } else {
      fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
      if (ec) return Err(fmt::format("copy {}: {}", entry.path().string(), ec.message()));
    }
  }
  if (ec) return Err(fmt::format("dir entry: {}", ec.message()));
  log_info("skills",
           fmt::format("copy_dir_recursive: completed {} -> {}", src.string(), dst.string()));
  return {};
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& src, const fs::path& dst,
                                std::span<const std::string> excludes) {
  std::error_code ec;
  fs::path root = fs::canonical(src, ec);
  return copy_tree(src, dst, excludes, ec ? fs::absolute(src, ec) : root);
}

void remove_scaffolding(const fs::path& dir) {
  for (std::string_view name : SCAFFOLDING_NAMES) {
    fs::path path = dir / name;
    std::error_code ec;
    // remove_all never follows a link: a link goes, its target stays.
    if (fs::is_directory(path, ec)) {
      log_info("skills", fmt::format("remove_scaffolding: removing dir {}", path.string()));
      fs::remove_all(path, ec);
    } else if (fs::exists(path, ec)) {
      log_info("skills", fmt::format("remove_scaffolding: removing {}", path.string()));
      fs::remove(path, ec);
    }
  }
}

namespace {

void remove_for_update(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    log_warn("skills", fmt::format("clean_installed_dir_for_update: failed to remove {}: {}",
                                   path.string(), ec.message()));
}

}  // namespace

Result<void> clean_installed_dir_for_update(const fs::path& dir) {
  std::error_code ec;
  bool keep_modules = fs::is_directory(dir / "scripts" / "node_modules", ec);
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(fmt::format("read_dir {}: {}", dir.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (keep_modules && path.filename() == "scripts") {
      std::error_code scripts_ec;
      fs::directory_iterator inner(path, scripts_ec);
      for (; !scripts_ec && inner != fs::directory_iterator(); inner.increment(scripts_ec))
        if (inner->path().filename() != "node_modules") remove_for_update(inner->path());
      continue;
    }
    remove_for_update(path);
  }
  return {};
}

std::string dependency_install_line(const fs::path& scripts_dir) {
  return fmt::format(
      "cd {} && if command -v bun >/dev/null 2>&1; then bun install; elif command -v npm "
      ">/dev/null 2>&1; then npm install --no-audit --no-fund; else echo \"ERROR: bun or npm "
      "required\" >&2; exit 1; fi",
      single_quote(scripts_dir.string()));
}

Result<void> update_installed_skill(const fs::path& hub_skill_dir, const fs::path& installed_dir,
                                    std::string_view name, bool install_dependencies) {
  if (Result<void> r = clean_installed_dir_for_update(installed_dir); !r) return r;
  std::vector<std::string> excludes = skill_copy_excludes(hub_skill_dir);
  if (Result<void> r = copy_dir_recursive(hub_skill_dir, installed_dir, excludes); !r) return r;
  remove_scaffolding(installed_dir);
  std::error_code ec;
  if (fs::is_regular_file(installed_dir / "scripts" / "package.json", ec)) {
    if (!install_dependencies) {
      log_info("skills", fmt::format("update_installed_skill: skipping dep install for skill={} — "
                                     "not mossling-managed",
                                     name));
    } else {
      log_info("skills", fmt::format("update_installed_skill: running dep install for skill={}", name));
      CommandResult r = run_shell_sync(dependency_install_line(installed_dir / "scripts"));
      if (r.exit_code != 0) {
        std::string output(trim_unicode_ws(r.output));
        log_error("skills",
                  fmt::format("update_installed_skill: deps install failed for {}: {}", name, output));
        return Err(fmt::format("Dependency install failed for \"{}\": {}", name, output));
      }
    }
  }
  log_info("skills", fmt::format("update_installed_skill: completed for {}", name));
  return {};
}

namespace {

// Whether the installed copy of `name` needs the hub's, with the log line.
bool needs_update(const fs::path& hub_dir, const fs::path& installed_dir, const std::string& name) {
  std::optional<std::string> bundled = read_skill_version(hub_dir / "metadata.json");
  std::optional<std::string> current = read_skill_version(installed_dir / "metadata.json");
  if (!bundled || bundled == current) return false;
  log_info("skills",
           fmt::format("check_and_update_skill_versions: {} needs update (bundled={} installed={})",
                       name, version_text(bundled), version_text(current)));
  return true;
}

// A failed update drops the installed version so that the next pass retries.
void forget_installed_version(const fs::path& installed_dir) {
  fs::path file = installed_dir / "metadata.json";
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  if (!fs::remove(file, ec) && ec)
    log_warn("skills", fmt::format("check_and_update_skill_versions: failed to remove {} for "
                                   "retry: {}",
                                   file.string(), ec.message()));
}

}  // namespace

std::vector<std::string> update_skills_from_hub(const fs::path& hub, const fs::path& installed,
                                                const std::function<bool(std::string_view)>& busy) {
  std::vector<std::string> updated;
  std::error_code ec;
  fs::directory_iterator it(hub, ec);
  if (ec) {
    log_error("skills", fmt::format("check_and_update_skill_versions: read_dir error: {}", ec.message()));
    return updated;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (is_deprecated_skill_name(name)) {
      log_info("skills", fmt::format("check_and_update_skill_versions: skipping deprecated skill {}", name));
      continue;
    }
    if (Result<void> valid = validate_skill_name(name); !valid) {
      log_warn("skills", fmt::format("check_and_update_skill_versions: skipping {}: {}", name, valid.error()));
      continue;
    }
    if (busy(name)) {
      log_info("skills", fmt::format("check_and_update_skill_versions: skipping {} - install in progress", name));
      continue;
    }
    fs::path target = installed / name;
    if (!fs::is_directory(target, type_ec) || !needs_update(it->path(), target, name)) continue;
    Result<void> r = update_installed_skill(it->path(), target, name, is_mossling_managed_skill(it->path()));
    if (r) {
      updated.push_back(name);
      continue;
    }
    log_error("skills", fmt::format("check_and_update_skill_versions: failed to update {}: {}", name, r.error()));
    forget_installed_version(target);
  }
  return updated;
}

namespace commands {

Result<ordered_json> check_and_update_skill_versions(CommandContext& ctx) {
  log_info("skills", "check_and_update_skill_versions: entry");
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err(env.error());
  Result<fs::path> hub = resolve_skills_dir();
  if (!hub) return Err(hub.error());
  fs::path installed = installed_skills_base(env->home);
  auto slot = ctx.state<SkillProcessHandle>().slot;
  std::vector<std::string> updated = update_skills_from_hub(*hub, installed, [&](std::string_view name) {
    auto running = slot->lock();
    return running->has_value() && (*running)->skill_name == name;
  });
  log_info("skills", fmt::format("check_and_update_skill_versions: updated {} skills: {}",
                                 updated.size(), quoted_name_list(updated)));
  ordered_json answer = ordered_json::array();
  for (const std::string& name : updated) answer.push_back(name);
  return answer;
}

}  // namespace commands

}  // namespace mossling
