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
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "skills/skill_ownership.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// Thousands of copies fit in far less.
constexpr std::uint64_t kMaxRecordsBytes = 8 << 20;
// A skill with more entries than this (its dependencies left out) is not
// one this application can vouch for.
constexpr std::size_t kMaxListedEntries = 200000;

std::recursive_mutex& records_lock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;  // updates may still run during exit
  return *lock;
}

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

json empty_records() { return json{{"copies", json::object()}, {"operations", json::object()}}; }

// The file's records; empty ones when there is no file. A link in its place
// is not read: only this program writes the file, so a link there was put by
// someone else. Error: why the file there is not one this program can read.
Result<json> load_records(std::string_view home) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return empty_records();
  Result<std::string> text = read_outside_text(path, kMaxRecordsBytes, {.follow_final_link = false});
  Result<json> root = text ? parse_json(*text) : Result<json>(Err(text.error()));
  if (!root) return Err(root.error());
  if (!root->is_object() || !root->contains("copies") || !(*root)["copies"].is_object())
    return Err(std::string("not a records file"));
  if (!root->contains("operations") || !(*root)["operations"].is_object()) (*root)["operations"] = json::object();
  return std::move(*root);
}

// The records for reading; empty ones when the file cannot be read (logged).
json read_records(std::string_view home) {
  Result<json> records = load_records(home);
  if (records) return std::move(*records);
  log_warn("skills", fmt::format("skill install records: cannot read {}: {}",
                                 skill_install_records_path(home).string(), records.error()));
  return empty_records();
}

Result<void> write_records(std::string_view home, const json& records) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  Result<std::string> text = to_pretty_json(records);
  // Only we write it: a link there is refused.
  Result<void> written = text ? write_file_atomically(path, *text + "\n", FinalLink::refuse)
                              : Result<void>(Err(text.error()));
  if (!written) {
    log_error("skills", fmt::format("skill install records: cannot write {}: {}", path.string(), written.error()));
    return Err(fmt::format("{}: {}", path.string(), written.error()));
  }
  return {};
}

// The record's fields from the file's object; nothing when it has no skill.
std::optional<SkillCopyRecord> copy_record_of(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* skill = find_json_text(entry, {"skill"});
  const std::string* origin = find_json_text(entry, {"origin"});
  const std::string* contents = find_json_text(entry, {"contents"});
  if (skill == nullptr) return std::nullopt;
  SkillCopyRecord record{*skill, origin && *origin == "adopted" ? CopyOrigin::adopted : CopyOrigin::installed,
                         std::nullopt, {}};
  if (contents != nullptr) record.contents = *contents;
  if (const auto script = entry.find("install_script"); script != entry.end()) {
    record.set_up.known = script->is_null() || script->is_string();
    if (script->is_string()) record.set_up.install_script = script->get<std::string>();
  }
  return record;
}

}  // namespace

fs::path skill_install_records_path(std::string_view home) {
  return fs::path(home) / ".mossling" / "skill-installs.json";
}

std::string skill_record_key(const fs::path& dir) {
  const fs::path normal = dir.lexically_normal();
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(normal.parent_path(), ec);
  return ec ? normal.string() : (parent / normal.filename()).string();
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

Result<void> edit_skill_records(std::string_view home, const std::function<bool(json& records)>& edit) {
  std::lock_guard lock(records_lock());
  // A file that cannot be read is never written over: what it held, the
  // records of every copy, would be lost with it.
  Result<json> records = load_records(home);
  if (!records) {
    const std::string path = skill_install_records_path(home).string();
    log_error("skills", fmt::format("skill install records: cannot read {}: {} — not writing over it", path,
                                    records.error()));
    return Err(fmt::format("{}: {}", path, records.error()));
  }
  if (!edit(*records)) return {};
  return write_records(home, *records);
}

json read_skill_records(std::string_view home) {
  std::lock_guard lock(records_lock());
  return read_records(home);
}

Result<void> check_skill_records_writable(std::string_view home) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return {};
  if (!fs::is_regular_file(status)) return Err(fmt::format("{}: it is {}", path.string(), entry_kind_text(status)));
  std::lock_guard lock(records_lock());
  if (Result<json> records = load_records(home); !records)
    return Err(fmt::format("{}: {}", path.string(), records.error()));
  return {};
}

std::optional<SkillCopyRecord> find_skill_copy(std::string_view home, const fs::path& dir) {
  const json records = read_skill_records(home);
  const auto it = records["copies"].find(skill_record_key(dir));
  if (it == records["copies"].end()) return std::nullopt;
  return copy_record_of(*it);
}

std::optional<json> copy_record_json(const fs::path& dir, std::string_view skill, CopyOrigin origin,
                                     const CopySetUp& set_up) {
  const std::optional<std::string> contents = skill_copy_contents(dir);
  if (!contents) {
    log_warn("skills", fmt::format("skill install records: cannot list {} — it is not recorded as this "
                                   "application's copy",
                                   dir.string()));
    return std::nullopt;
  }
  json entry = {{"skill", std::string(skill)}, {"origin", origin_text(origin)}, {"contents", *contents}};
  if (set_up.known) entry["install_script"] = set_up.install_script ? json(*set_up.install_script) : json(nullptr);
  return entry;
}

void record_skill_copy(std::string_view home, const fs::path& dir, std::string_view skill, CopyOrigin origin) {
  (void)edit_skill_records(home, [&](json& records) {
    json& copies = records["copies"];
    const std::string key = skill_record_key(dir);
    CopySetUp set_up;
    if (std::optional<SkillCopyRecord> earlier = copies.contains(key) ? copy_record_of(copies[key]) : std::nullopt)
      set_up = earlier->set_up;
    std::optional<json> entry = copy_record_json(dir, skill, origin, set_up);
    if (!entry) return copies.erase(key) > 0;
    copies[key] = std::move(*entry);
    return true;
  });
}

void forget_skill_copy(std::string_view home, const fs::path& dir) {
  (void)edit_skill_records(home, [&](json& records) { return records["copies"].erase(skill_record_key(dir)) > 0; });
}

}  // namespace mossling
