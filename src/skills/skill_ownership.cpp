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
#include "skills/skill_operations.hpp"
#include "skills/skill_places.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> kDefaultSkills = {
    "reminders", "linear",          "contacts",        "apple-notes", "google", "html-to-pdf",
    "session-manager", "agent-management", "mailbox", "skill-creator", "roster", "checkpoint"};

// What a comparison may read before it calls the copy a mismatch.
constexpr std::uint64_t kMaxComparedBytes = 256 << 20;
constexpr std::size_t kMaxComparedEntries = 20000;

// Entries by path below the folder: the file's path for a regular file,
// nothing for a folder.
using EntrySet = std::map<std::string, std::optional<fs::path>>;

// Which side of a comparison a listing is.
struct ListingRules {
  // Names left out at any depth (what a copy never receives).
  std::span<const std::string> excludes;
  // Whether a link or special file makes the listing fail (the copy side:
  // a copy never holds one) or is passed over (the hub side: a copy never
  // receives one).
  bool strict = false;
};

// The folders and regular files below `root`, scripts/node_modules left
// out. Nothing on a read error, a strict side's link or special file, or
// too many entries.
std::optional<EntrySet> entries_below(const fs::path& root, const ListingRules& rules) {
  EntrySet entries;
  const fs::path modules = fs::path("scripts") / "node_modules";
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    const fs::path rel = it->path().lexically_relative(root);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    const bool excluded = std::find(rules.excludes.begin(), rules.excludes.end(), name) != rules.excludes.end();
    if (excluded || rel == modules) {
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(status)) {
      entries.emplace(rel.string(), std::nullopt);
    } else if (fs::is_regular_file(status)) {
      entries.emplace(rel.string(), it->path());
    } else if (rules.strict) {
      return std::nullopt;
    }
    if (entries.size() > kMaxComparedEntries) return std::nullopt;
  }
  if (ec) return std::nullopt;
  return entries;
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

bool matches_a_hub_version(const fs::path& copy, std::span<const fs::path> hub_versions) {
  for (const fs::path& hub_skill : hub_versions) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(hub_skill, ec)) && copy_matches_hub(copy, hub_skill)) return true;
  }
  return false;
}

// The own files of an earlier build's record, when `copy` holds a hub
// version besides gained files (those files), or else still matches its
// digest (every file it holds). The hub version comes first: that build
// took its digest after install.sh had run, so what install.sh wrote into
// the folder is in it, and is gained all the same.
std::optional<CopyFiles> own_files_of_earlier_record(const fs::path& copy, const SkillCopyRecord& record,
                                                     std::span<const fs::path> hub_versions) {
  for (const fs::path& hub_skill : hub_versions) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(hub_skill, ec))) continue;
    if (std::optional<CopyFiles> files = holds_hub_version(copy, hub_skill)) return files;
  }
  if (record.contents && skill_copy_contents(copy) == record.contents) {
    std::optional<std::vector<std::string>> rels = files_below(copy);
    if (rels) return copy_files_of(copy, *rels);
  }
  return std::nullopt;
}

std::string changed_why(const OwnFilesCheck& check) {
  return fmt::format("its file {} was {}", check.first_changed, check.removed ? "removed" : "changed");
}

}  // namespace

bool is_default_skill(std::string_view name) {
  return std::find(kDefaultSkills.begin(), kDefaultSkills.end(), name) != kDefaultSkills.end();
}

std::string entry_kind_text(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::symlink:
      return "a link";
    case fs::file_type::regular:
      return "a regular file";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a folder";
  }
}

bool copy_matches_hub(const fs::path& copy, const fs::path& hub_skill) {
  const std::vector<std::string> excludes = skill_copy_excludes(hub_skill);
  std::optional<EntrySet> want = entries_below(hub_skill, {.excludes = excludes, .strict = false});
  std::optional<EntrySet> have = entries_below(copy, {.excludes = {}, .strict = true});
  if (!want || !have || want->size() != have->size()) return false;
  std::uint64_t budget = kMaxComparedBytes;
  for (const auto& [rel, file] : *want) {
    const auto found = have->find(rel);
    if (found == have->end() || file.has_value() != found->second.has_value()) return false;
    if (file && !same_bytes(*file, *found->second, budget)) return false;
  }
  return true;
}

std::optional<CopyFiles> holds_hub_version(const fs::path& copy, const fs::path& hub_skill) {
  const std::vector<std::string> excludes = skill_copy_excludes(hub_skill);
  std::optional<EntrySet> want = entries_below(hub_skill, {.excludes = excludes, .strict = false});
  if (!want) return std::nullopt;
  std::vector<std::string> rels;
  for (const auto& [rel, file] : *want) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(copy / rel, ec);
    if (file ? !fs::is_regular_file(status) : !fs::is_directory(status)) return std::nullopt;
    if (file) rels.push_back(rel);
  }
  std::uint64_t budget = kMaxComparedBytes;
  for (const auto& [rel, file] : *want)
    if (file && !same_bytes(*file, copy / rel, budget)) return std::nullopt;
  return copy_files_of(copy, rels);
}

bool holds_only_files_of(const fs::path& copy, const fs::path& hub_skill) {
  std::optional<EntrySet> want = entries_below(hub_skill, {.excludes = {}, .strict = false});
  std::optional<EntrySet> have = entries_below(copy, {.excludes = {}, .strict = true});
  if (!want || !have) return false;
  std::uint64_t budget = kMaxComparedBytes;
  for (const auto& [rel, file] : *have) {
    const auto found = want->find(rel);
    if (found == want->end() || file.has_value() != found->second.has_value()) return false;
    if (file && !same_bytes(*found->second, *file, budget)) return false;
  }
  return true;
}

CopyClaim check_skill_copy(std::string_view home, const fs::path& copy, std::string_view name,
                           std::span<const fs::path> hub_versions, std::string_view caller) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(copy, ec);
  if (!fs::is_directory(status)) return {std::nullopt, fmt::format("it is {}", entry_kind_text(status))};
  // A copy this application is changing right now is its own, whatever it
  // holds half way.
  if (find_skill_op(home, copy)) return {CopyOrigin::installed, {}};
  std::optional<SkillCopyRecord> record = find_skill_copy(home, copy);
  if (record && record->files) {
    const OwnFilesCheck own = check_own_files(copy, *record->files);
    if (own.same) return {record->origin, {}};
    return {std::nullopt, changed_why(own), true};
  }
  if (record) {
    if (std::optional<CopyFiles> files = own_files_of_earlier_record(copy, *record, hub_versions)) {
      log_info("skills", fmt::format("{}: {} is this application's copy of {} — its record now lists the files "
                                     "it copied",
                                     caller, copy.string(), name));
      record_skill_copy(home, copy, name, record->origin, *files);
      return {record->origin, {}};
    }
    // A record with a digest of the folder that neither matches it nor a
    // hub version: the copy was changed here.
    if (record->contents)
      return {std::nullopt, "its files no longer match what this application installed", true};
  }
  if (matches_a_hub_version(copy, hub_versions)) {
    const CopyOrigin origin = record ? record->origin : CopyOrigin::adopted;
    log_info("skills", fmt::format("{}: {} holds the hub's files of {} — recorded as installed from the hub",
                                   caller, copy.string(), name));
    record_skill_copy(home, copy, name, origin);
    return {origin, {}};
  }
  // A record from before the listings were kept, for a folder that no
  // longer holds a hub version: it is checked once and then dropped.
  if (record) forget_skill_copy(home, copy);
  return {std::nullopt, "it was not installed from the hub by this application"};
}

bool copy_is_ours(std::string_view home, const fs::path& copy, std::span<const fs::path> hub_versions) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(copy, ec))) return false;
  if (find_skill_op(home, copy)) return true;
  std::optional<SkillCopyRecord> record = find_skill_copy(home, copy);
  if (record && record->files) return check_own_files(copy, *record->files).same;
  if (record && own_files_of_earlier_record(copy, *record, hub_versions)) return true;
  if (record && record->contents) return false;
  return matches_a_hub_version(copy, hub_versions);
}

std::optional<std::vector<std::string>> gained_entries_of(std::string_view home, const fs::path& copy) {
  std::optional<SkillCopyRecord> record = find_skill_copy(home, copy);
  if (!record || !record->files) return std::nullopt;
  return gained_entries(copy, *record->files);
}

std::optional<CopyOrigin> claim_skill_copy(std::string_view home, const fs::path& copy, std::string_view name,
                                           std::span<const fs::path> hub_versions, std::string_view caller) {
  CopyClaim claim = check_skill_copy(home, copy, name, hub_versions, caller);
  if (!claim.origin)
    log_warn("skills", fmt::format("{}: leaving {} alone — {}", caller, copy.string(), claim.why_not));
  return claim.origin;
}

std::vector<fs::path> hub_versions_of(std::string_view home, const std::optional<fs::path>& hub,
                                      std::string_view name) {
  std::vector<fs::path> versions = {previous_skill_hub_dir(home) / name};
  if (hub) versions.push_back(*hub / name);
  return versions;
}

bool may_run_scripts_unattended(std::string_view name, CopyOrigin origin) {
  return origin == CopyOrigin::installed || is_default_skill(name);
}

}  // namespace mossling
