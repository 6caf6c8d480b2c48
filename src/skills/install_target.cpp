#include "skills/install_target.hpp"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_ownership.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An earlier install that stopped between moving the old copy aside and
// putting it back left it beside a missing target: it goes back first.
void recover_interrupted(const fs::path& target) {
  const fs::path previous = previous_copy_path(target);
  if (exists_here(target) || !exists_here(previous)) return;
  std::error_code ec;
  fs::rename(previous, target, ec);
  if (ec) {
    log_warn("skills", fmt::format("install_custom_skill: cannot move {} back to {}: {}", previous.string(),
                                   target.string(), ec.message()));
  } else {
    log_info("skills", fmt::format("install_custom_skill: moved {} back to {} (left by an interrupted install)",
                                   previous.string(), target.string()));
  }
}

std::vector<fs::path> distinct(const std::vector<fs::path>& targets) {
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const fs::path& target : targets)
    if (seen.insert(target.lexically_normal()).second) out.push_back(target);
  return out;
}

}  // namespace

fs::path previous_copy_path(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".previous");
}

Result<void> check_install_targets(std::string_view home, const std::string& name, const fs::path& hub,
                                   const std::vector<fs::path>& targets) {
  const std::vector<fs::path> versions = hub_versions_of(home, hub, name);
  for (const fs::path& target : distinct(targets)) {
    recover_interrupted(target);
    if (!exists_here(target)) continue;
    const CopyClaim claim = check_skill_copy(home, target, name, versions, "install_custom_skill");
    if (claim.origin) continue;
    log_warn("skills", fmt::format("install_custom_skill: refusing to install over {} — {}", target.string(),
                                   claim.why_not));
    return Err(fmt::format("Skill \"{}\" already exists at {} and was not installed by Mossling; rename or "
                           "remove it first",
                           name, target.string()));
  }
  return {};
}

Result<void> make_fresh_targets(std::string_view home, const std::vector<fs::path>& targets) {
  std::vector<fs::path> made;
  const auto fail = [&](std::string error) -> Result<void> {
    restore_install_targets(home, made, "install_custom_skill");
    return Err(std::move(error));
  };
  for (const fs::path& target : distinct(targets)) {
    std::error_code ec;
    if (exists_here(target)) {
      // The target is the application's (checked): an earlier leftover
      // beside it is older still.
      const fs::path previous = previous_copy_path(target);
      fs::remove_all(previous, ec);
      fs::rename(target, previous, ec);
      if (ec) return fail(fmt::format("Cannot move {} aside: {}", target.string(), ec.message()));
      log_info("skills", fmt::format("install_custom_skill: moved the earlier copy aside to {}", previous.string()));
    }
    made.push_back(target);
    fs::create_directories(target.parent_path(), ec);
    // A new folder, never one (or a link) that appeared meanwhile.
    if (!ec && !fs::create_directory(target, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return fail(fmt::format("mkdir {}: {}", target.string(), ec.message()));
  }
  return {};
}

void keep_install_target(std::string_view home, const fs::path& target, const std::string& name) {
  remove_scaffolding(target);
  record_skill_copy(home, target, name, CopyOrigin::installed);
  std::error_code ec;
  fs::remove_all(previous_copy_path(target), ec);
}

bool restore_install_target(std::string_view home, const fs::path& target, std::string_view caller) {
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) {
    log_error("skills", fmt::format("{}: failed to remove directory: {}", caller, ec.message()));
    return false;
  }
  const fs::path previous = previous_copy_path(target);
  if (!exists_here(previous)) {
    forget_skill_copy(home, target);
    return true;
  }
  fs::rename(previous, target, ec);
  if (ec) {
    log_error("skills", fmt::format("{}: cannot move the earlier copy back from {} to {}: {}", caller,
                                    previous.string(), target.string(), ec.message()));
  } else {
    log_info("skills", fmt::format("{}: moved the earlier copy back to {}", caller, target.string()));
  }
  return true;
}

void restore_install_targets(std::string_view home, const std::vector<fs::path>& targets, std::string_view caller) {
  for (const fs::path& target : distinct(targets)) restore_install_target(home, target, caller);
}

}  // namespace mossling
