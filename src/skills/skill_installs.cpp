#include "skills/skill_installs.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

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
// A skill with more entries than this (its dependencies left out) is not
// one this application can vouch for.
constexpr std::size_t kMaxListedEntries = 200000;

std::mutex& records_lock() {
  static std::mutex* lock = new std::mutex;  // updates may still run during exit
  return *lock;
}

std::string key_of(const fs::path& dir) { return dir.lexically_normal().string(); }

const char* origin_text(CopyOrigin origin) {
  return origin == CopyOrigin::installed ? "installed" : "adopted";
}

// One entry of a listing: kind, path below the folder, and what tells one
// state of it from another; the fields are joined by NUL bytes, which no
// name holds.
std::optional<std::string> listed_entry(const fs::path& path, const std::string& rel) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const auto fields = [](std::initializer_list<std::string> parts) {
    std::string line;
    for (const std::string& part : parts) line.append(part).push_back('\0');
    return line;
  };
  if (S_ISDIR(st.st_mode)) return fields({"d", rel});
  if (S_ISREG(st.st_mode))
    return fields({"f", rel, std::to_string(st.st_size),
                   fmt::format("{}.{:09}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return fields({"l", rel, target.string()});
  }
  return fields({"o", rel, fmt::format("{:o}", st.st_mode)});
}

std::string digest_of(std::vector<std::string>& lines) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;  // the generic hash works with or without the faster code paths
  std::sort(lines.begin(), lines.end());
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  for (const std::string& line : lines) {
    // Length first, so that no two listings read the same.
    const std::uint64_t size = line.size();
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  }
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  return hex.data();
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

std::optional<std::string> skill_copy_contents(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> lines;
  const fs::path modules = fs::path("scripts") / "node_modules";
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path rel = it->path().lexically_relative(dir);
    if (rel == modules) {
      it.disable_recursion_pending();
      continue;
    }
    std::optional<std::string> line = listed_entry(it->path(), rel.string());
    if (!line || lines.size() == kMaxListedEntries) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  if (ec) return std::nullopt;
  return digest_of(lines);
}

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const fs::path& dir) {
  std::lock_guard lock(records_lock());
  const json copies = read_copies(home);
  const auto it = copies.find(key_of(dir));
  if (it == copies.end() || !it->is_object()) return std::nullopt;
  const std::string* skill = find_json_text(*it, {"skill"});
  const std::string* origin = find_json_text(*it, {"origin"});
  const std::string* contents = find_json_text(*it, {"contents"});
  if (skill == nullptr) return std::nullopt;
  SkillCopyRecord record{*skill, origin && *origin == "adopted" ? CopyOrigin::adopted : CopyOrigin::installed,
                         std::nullopt};
  if (contents != nullptr) record.contents = *contents;
  return record;
}

void record_skill_copy(std::string_view home, const fs::path& dir, std::string_view skill, CopyOrigin origin) {
  const std::optional<std::string> contents = skill_copy_contents(dir);
  if (!contents) {
    log_warn("skills", fmt::format("skill install records: cannot list {} — it is not recorded as this "
                                   "application's copy",
                                   dir.string()));
    forget_skill_copy(home, dir);
    return;
  }
  std::lock_guard lock(records_lock());
  json copies = read_copies(home);
  copies[key_of(dir)] = {{"skill", std::string(skill)}, {"origin", origin_text(origin)}, {"contents", *contents}};
  write_copies(home, copies);
}

void forget_skill_copy(std::string_view home, const fs::path& dir) {
  std::lock_guard lock(records_lock());
  json copies = read_copies(home);
  if (copies.erase(key_of(dir)) == 0) return;
  write_copies(home, copies);
}

}  // namespace mossling
