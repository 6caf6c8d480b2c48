#include "skills/skill_installs.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// Thousands of copies fit in far less.
constexpr std::uint64_t kMaxRecordsBytes = 8 << 20;

std::mutex& records_lock() {
  static std::mutex* lock = new std::mutex;  // updates may still run during exit
  return *lock;
}

std::string key_of(const fs::path& dir) { return dir.lexically_normal().string(); }

const char* origin_text(CopyOrigin origin) {
  return origin == CopyOrigin::installed ? "installed" : "adopted";
}

// The "copies" object of the file; empty when there is no file or it cannot
// be read (logged).
json read_copies(std::string_view home) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return json::object();
  Result<std::string> text = read_outside_text(path, kMaxRecordsBytes);
  Result<json> root = text ? parse_json(*text) : Result<json>(Err(text.error()));
  if (!root || !root->is_object() || !root->contains("copies") || !(*root)["copies"].is_object()) {
    log_warn("skills", fmt::format("skill install records: cannot read {}: {}", path.string(),
                                   root ? "not a records file" : root.error()));
    return json::object();
  }
  return std::move((*root)["copies"]);
}

void write_copies(std::string_view home, const json& copies) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  Result<std::string> text = to_pretty_json(json{{"copies", copies}});
  // Only we write it: a link there is refused.
  Result<void> written = text ? write_file_atomically(path, *text + "\n", FinalLink::refuse)
                              : Result<void>(Err(text.error()));
  if (!written)
    log_error("skills", fmt::format("skill install records: cannot write {}: {}", path.string(), written.error()));
}

}  // namespace

fs::path skill_install_records_path(std::string_view home) {
  return fs::path(home) / ".mossling" / "skill-installs.json";
}

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const fs::path& dir) {
  std::lock_guard lock(records_lock());
  const json copies = read_copies(home);
  const auto it = copies.find(key_of(dir));
  if (it == copies.end() || !it->is_object()) return std::nullopt;
  const std::string* skill = find_json_text(*it, {"skill"});
  const std::string* origin = find_json_text(*it, {"origin"});
  if (skill == nullptr) return std::nullopt;
  return SkillCopyRecord{*skill, origin && *origin == "adopted" ? CopyOrigin::adopted : CopyOrigin::installed};
}

void record_skill_copy(std::string_view home, const fs::path& dir, std::string_view skill, CopyOrigin origin) {
  std::lock_guard lock(records_lock());
  json copies = read_copies(home);
  copies[key_of(dir)] = {{"skill", std::string(skill)}, {"origin", origin_text(origin)}};
  write_copies(home, copies);
}

void forget_skill_copy(std::string_view home, const fs::path& dir) {
  std::lock_guard lock(records_lock());
  json copies = read_copies(home);
  if (copies.erase(key_of(dir)) == 0) return;
  write_copies(home, copies);
}

}  // namespace mossling
