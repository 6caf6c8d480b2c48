#include "skills/skill_ownership.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "skills/skill_copy.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kDefaultSkills = {
    "reminders", "linear",          "contacts",        "apple-notes", "google", "html-to-pdf",
    "session-manager", "agent-management", "mailbox", "skill-creator", "roster", "checkpoint"};

// What a comparison may read before it calls the copy a mismatch.
constexpr std::uint64_t kMaxComparedBytes = 256 << 20;
constexpr std::size_t kMaxComparedFiles = 20000;

using FileSet = std::map<std::string, fs::path>;

// The regular files below `root` by relative path, leaving out excluded
// names at any depth (and scripts/node_modules when `skip_modules`).
// Nothing when `strict` and a special file or link is found, or when there
// are too many files.
std::optional<FileSet> files_below(const fs::path& root, std::span<const std::string> excludes, bool strict,
                                   bool skip_modules) {
  FileSet files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    const fs::path rel = it->path().lexically_relative(root);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    const bool modules = skip_modules && rel == fs::path("scripts") / "node_modules";
    if (std::find(excludes.begin(), excludes.end(), name) != excludes.end() || modules) {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      if (strict) return std::nullopt;
      continue;
    }
    files.emplace(rel.string(), it->path());
    if (files.size() > kMaxComparedFiles) return std::nullopt;
  }
  return files;
}

// Whether two regular files hold the same bytes; `budget` is what may still
// be read.
bool same_bytes(const fs::path& a, const fs::path& b, std::uint64_t& budget) {
  const OutsideFileRules no_links{.follow_final_link = false};
  Result<UniqueFd> fa = open_outside_file(a, no_links);
  Result<UniqueFd> fb = open_outside_file(b, no_links);
  if (!fa || !fb) return false;
  std::array<char, 64 * 1024> ba{}, bb{};
  for (;;) {
    const ssize_t na = ::read(fa->get(), ba.data(), ba.size());
    if (na < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(na)) {
      const ssize_t nb = ::read(fb->get(), bb.data() + got, static_cast<std::size_t>(na) - got);
      if (nb <= 0) return false;
      got += static_cast<std::size_t>(nb);
    }
    if (na == 0) return ::read(fb->get(), bb.data(), 1) == 0;
    if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
    if (static_cast<std::uint64_t>(na) > budget) return false;
    budget -= static_cast<std::uint64_t>(na);
  }
}

}  // namespace

bool is_default_skill(std::string_view name) {
  return std::find(kDefaultSkills.begin(), kDefaultSkills.end(), name) != kDefaultSkills.end();
}

bool copy_matches_hub(const fs::path& copy, const fs::path& hub_skill) {
  const std::vector<std::string> excludes = skill_copy_excludes(hub_skill);
  std::optional<FileSet> want = files_below(hub_skill, excludes, false, false);
  std::optional<FileSet> have = files_below(copy, excludes, true, true);
  if (!want || !have || want->size() != have->size()) return false;
  std::uint64_t budget = kMaxComparedBytes;
  for (const auto& [rel, path] : *want) {
    const auto found = have->find(rel);
    if (found == have->end() || !same_bytes(path, found->second, budget)) return false;
  }
  return true;
}

std::optional<CopyOrigin> claim_skill_copy(std::string_view home, const fs::path& copy, std::string_view name,
                                           std::span<const fs::path> hub_versions, std::string_view caller) {
  if (std::optional<SkillCopyRecord> record = find_skill_copy(home, copy)) return record->origin;
  for (const fs::path& hub_skill : hub_versions) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(hub_skill, ec))) continue;
    if (!copy_matches_hub(copy, hub_skill)) continue;
    log_info("skills", fmt::format("{}: {} holds the hub's files of {} — recorded as installed from the hub",
                                   caller, copy.string(), name));
    record_skill_copy(home, copy, name, CopyOrigin::adopted);
    return CopyOrigin::adopted;
  }
  log_warn("skills", fmt::format("{}: leaving {} alone — it was not installed from the hub by this application",
                                 caller, copy.string()));
  return std::nullopt;
}

bool may_run_scripts_unattended(std::string_view name, CopyOrigin origin) {
  return origin == CopyOrigin::installed || is_default_skill(name);
}

}  // namespace mossling
