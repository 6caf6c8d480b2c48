#include "skills/skill_installs.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/unique_fd.hpp"
#include "skills/skill_ownership.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// Thousands of copies fit in far less.
constexpr std::uint64_t kMaxRecordsBytes = 8 << 20;
// A skill with more entries than this (its dependencies left out) is not
// one this application can vouch for.
constexpr std::size_t kMaxListedEntries = 200000;
// What the digests of one copy's own files may read.
constexpr std::uint64_t kMaxDigestedBytes = 256 << 20;

std::mutex& notice_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// The line the next skill operation's output carries, once.
std::optional<std::string>& damaged_notice() {
  static std::optional<std::string>* notice = new std::optional<std::string>;
  return *notice;
}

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

std::string hex_of(const unsigned char* hash, std::size_t size) {
  std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash, size);
  return hex.data();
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
  return hex_of(hash.data(), hash.size());
}

std::string text_digest(std::string_view text) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  return hex_of(hash.data(), hash.size());
}

const fs::path kModules = fs::path("scripts") / "node_modules";

fs::path install_scripts_dir(std::string_view home) {
  return fs::path(home) / ".mossling" / "skill-install-scripts";
}

bool is_digest_name(const std::string& name) {
  return name.size() == crypto_generichash_BYTES * 2 &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

json empty_records() { return json{{"copies", json::object()}, {"operations", json::object()}}; }

// "20261218T052000Z", for the name a damaged file is set aside under.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &tm);
  return text.data();
}

// A file read whole that holds no records: set aside under a name of its
// own (never over another), so that nothing in it is lost and the program
// goes on without records. Error: it could not be moved.
Result<void> set_damaged_aside(const fs::path& path, std::string_view why) {
  const std::string stamp = utc_stamp();
  for (int n = 1; n < 100; ++n) {
    const fs::path aside = path.parent_path() / (path.filename().string() + ".damaged-" + stamp +
                                                 (n == 1 ? std::string() : fmt::format("-{}", n)));
    // link() never replaces what is there; the unlink then drops the old name.
    if (::link(path.c_str(), aside.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Err(std::error_code(errno, std::generic_category()).message());
    }
    ::unlink(path.c_str());
    log_warn("skills", fmt::format("skill install records: {} {} — set aside as {}; going on without records",
                                   path.string(), why, aside.string()));
    std::lock_guard lock(notice_lock());
    damaged_notice() = fmt::format("The skill install records {} could not be read ({}); they were set aside as {} "
                                   "and started anew.\n",
                                   path.string(), why, aside.string());
    return {};
  }
  return Err(std::string("no free name to set it aside under"));
}

// The file's records; empty ones when there is no file, or an empty one. A
// link in its place is not read: only this program writes the file, so a
// link there was put by someone else. A file read whole that is not records
// is set aside (set_damaged_aside). Error: why the file there is not one
// this program can read.
Result<json> load_records(std::string_view home) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return empty_records();
  Result<std::string> text = read_outside_text(path, kMaxRecordsBytes, {.follow_final_link = false});
  if (!text) return Err(text.error());
  if (std::all_of(text->begin(), text->end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
    return empty_records();
  Result<json> root = parse_json(*text);
  std::string damage;
  if (!root) damage = fmt::format("does not parse: {}", root.error());
  else if (!root->is_object() || (root->contains("copies") && !(*root)["copies"].is_object()))
    damage = "holds no records";
  if (!damage.empty()) {
    if (Result<void> aside = set_damaged_aside(path, damage); !aside)
      return Err(fmt::format("{}, and it could not be set aside: {}", damage, aside.error()));
    return empty_records();
  }
  if (!root->contains("copies")) (*root)["copies"] = json::object();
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

// Each install.sh a record keeps inline goes to a file of its own named by
// its digest (written before the record that names it), and the record
// keeps the digest. Error: a file could not be written.
Result<void> keep_scripts_apart(std::string_view home, json& records) {
  for (auto& [key, entry] : records["copies"].items()) {
    if (!entry.is_object()) continue;
    const auto script = entry.find("install_script");
    if (script == entry.end() || !script->is_string()) continue;
    const std::string text = script->get<std::string>();
    const std::string digest = text_digest(text);
    const fs::path file = install_scripts_dir(home) / digest;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
      fs::create_directories(file.parent_path(), ec);
      if (Result<void> written = write_file_atomically(file, text, FinalLink::refuse); !written)
        return Err(fmt::format("{}: {}", file.string(), written.error()));
    }
    entry.erase("install_script");
    entry["install_script_file"] = digest;
  }
  return {};
}

// The kept install.sh files that no record names any more.
void drop_unnamed_scripts(std::string_view home, const json& records) {
  std::set<std::string> named;
  for (const auto& [key, entry] : records["copies"].items())
    if (const std::string* digest = find_json_text(entry, {"install_script_file"})) named.insert(*digest);
  std::error_code ec;
  for (fs::directory_iterator it(install_scripts_dir(home), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_digest_name(name) || named.contains(name)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

Result<void> write_records(std::string_view home, json& records) {
  const fs::path path = skill_install_records_path(home);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  Result<void> apart = keep_scripts_apart(home, records);
  Result<std::string> text = apart ? to_pretty_json(records) : Result<std::string>(Err(apart.error()));
  // Only we write it: a link there is refused.
  Result<void> written = text ? write_file_atomically(path, *text + "\n", FinalLink::refuse)
                              : Result<void>(Err(text.error()));
  if (!written) {
    log_error("skills", fmt::format("skill install records: cannot write {}: {}", path.string(), written.error()));
    return Err(fmt::format("{}: {}", path.string(), written.error()));
  }
  drop_unnamed_scripts(home, records);
  return {};
}

// The record's fields from the file's object; nothing when it has no skill.
std::optional<SkillCopyRecord> copy_record_of(std::string_view home, const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* skill = find_json_text(entry, {"skill"});
  const std::string* origin = find_json_text(entry, {"origin"});
  const std::string* contents = find_json_text(entry, {"contents"});
  if (skill == nullptr) return std::nullopt;
  SkillCopyRecord record{*skill, origin && *origin == "adopted" ? CopyOrigin::adopted : CopyOrigin::installed,
                         std::nullopt, std::nullopt, {}};
  if (contents != nullptr) record.contents = *contents;
  if (const auto files = entry.find("files"); files != entry.end() && files->is_object()) {
    CopyFiles own;
    for (const auto& [rel, digest] : files->items())
      if (digest.is_string()) own.emplace(rel, digest.get<std::string>());
    record.files = std::move(own);
  }
  if (const std::string* digest = find_json_text(entry, {"install_script_file"})) {
    // A kept script that is gone or not ours to read is not known.
    Result<std::string> text = is_digest_name(*digest)
                                   ? read_outside_text(install_scripts_dir(home) / *digest, kMaxKeptInstallScriptBytes,
                                                       {.follow_final_link = false})
                                   : Result<std::string>(Err(std::string("not a digest")));
    record.set_up.known = static_cast<bool>(text);
    if (text) record.set_up.install_script = std::move(*text);
  } else if (const auto script = entry.find("install_script"); script != entry.end()) {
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

std::optional<std::string> file_content_digest(const fs::path& file, std::uint64_t& budget) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  Result<UniqueFd> fd = open_outside_file(file, {.follow_final_link = false});
  if (!fd) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  std::array<unsigned char, 64 * 1024> block{};
  for (;;) {
    const ssize_t n = ::read(fd->get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > budget) return std::nullopt;
    budget -= static_cast<std::uint64_t>(n);
    crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hex_of(hash.data(), hash.size());
}

namespace {

// What a visitor of a copy's entries answers: go on (into a folder too), go
// on but not into this folder, or stop the walk as failed.
enum class Visit { on, skip_folder, stop };

// Walks every entry below `dir` but the dependencies' folder, links not
// followed; false when a folder cannot be read or the visitor stopped.
bool walk_copy(const fs::path& dir, const std::function<Visit(const fs::path& rel, const fs::file_status&)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path rel = it->path().lexically_relative(dir);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    if (rel == kModules) {
      it.disable_recursion_pending();
      continue;
    }
    const Visit next = visit(rel, status);
    if (next == Visit::stop) return false;
    if (next == Visit::skip_folder) it.disable_recursion_pending();
  }
  return !ec;
}

}  // namespace

std::optional<std::vector<std::string>> files_below(const fs::path& dir) {
  std::vector<std::string> files;
  const bool walked = walk_copy(dir, [&](const fs::path& rel, const fs::file_status& status) {
    if (fs::is_regular_file(status)) files.push_back(rel.string());
    return files.size() > kMaxListedEntries ? Visit::stop : Visit::on;
  });
  if (!walked) return std::nullopt;
  return files;
}

std::optional<CopyFiles> copy_files_of(const fs::path& dir, std::span<const std::string> rels) {
  CopyFiles files;
  std::uint64_t budget = kMaxDigestedBytes;
  for (const std::string& rel : rels) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(dir / rel, ec))) continue;
    std::optional<std::string> digest = file_content_digest(dir / rel, budget);
    if (!digest) {
      log_warn("skills", fmt::format("skill install records: cannot read {} — the copy is not recorded",
                                     (dir / rel).string()));
      return std::nullopt;
    }
    files.emplace(rel, std::move(*digest));
  }
  return files;
}

OwnFilesCheck check_own_files(const fs::path& dir, const CopyFiles& files) {
  std::uint64_t budget = kMaxDigestedBytes;
  for (const auto& [rel, digest] : files) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(dir / rel, ec))) return {false, rel, true};
    if (file_content_digest(dir / rel, budget) != digest) return {false, rel, false};
  }
  return {true, {}, false};
}

std::optional<std::vector<std::string>> gained_entries(const fs::path& dir, const CopyFiles& files) {
  // Every folder on the way to a file of the application's.
  std::set<std::string> holding;
  for (const auto& [rel, digest] : files)
    for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path()) holding.insert(up.string());
  std::vector<std::string> gained;
  const bool walked = walk_copy(dir, [&](const fs::path& rel, const fs::file_status& status) {
    const bool own = fs::is_directory(status) ? holding.contains(rel.string())
                                              : fs::is_regular_file(status) && files.contains(rel.string());
    if (own) return Visit::on;
    gained.push_back(rel.string());
    if (gained.size() > kMaxListedEntries) return Visit::stop;
    return fs::is_directory(status) ? Visit::skip_folder : Visit::on;
  });
  if (!walked) return std::nullopt;
  return gained;
}

std::optional<std::string> take_damaged_records_notice() {
  std::lock_guard lock(notice_lock());
  std::optional<std::string> notice = std::move(damaged_notice());
  damaged_notice().reset();
  return notice;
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
  return copy_record_of(home, *it);
}

json copy_record_json(std::string_view skill, CopyOrigin origin, const CopyFiles& files, const CopySetUp& set_up) {
  json own = json::object();
  for (const auto& [rel, digest] : files) own[rel] = digest;
  json entry = {{"skill", std::string(skill)}, {"origin", origin_text(origin)}, {"files", std::move(own)}};
  if (set_up.known) entry["install_script"] = set_up.install_script ? json(*set_up.install_script) : json(nullptr);
  return entry;
}

std::optional<json> settled_copy_json(const fs::path& dir, std::string_view skill, CopyOrigin origin,
                                      const std::optional<SkillCopyRecord>& earlier,
                                      std::span<const std::string> copied, const CopySetUp& set_up) {
  std::set<std::string> rels(copied.begin(), copied.end());
  if (earlier && earlier->files)
    for (const auto& [rel, digest] : *earlier->files) rels.insert(rel);
  const std::vector<std::string> listed(rels.begin(), rels.end());
  std::optional<CopyFiles> files = copy_files_of(dir, listed);
  if (!files) return std::nullopt;
  return copy_record_json(skill, origin, *files, set_up);
}

void record_skill_copy(std::string_view home, const fs::path& dir, std::string_view skill, CopyOrigin origin) {
  std::optional<std::vector<std::string>> rels = files_below(dir);
  std::optional<CopyFiles> files = rels ? copy_files_of(dir, *rels) : std::nullopt;
  if (!files) {
    log_warn("skills", fmt::format("skill install records: cannot list {} — it is not recorded as this "
                                   "application's copy",
                                   dir.string()));
    return;
  }
  record_skill_copy(home, dir, skill, origin, *files);
}

void record_skill_copy(std::string_view home, const fs::path& dir, std::string_view skill, CopyOrigin origin,
                       const CopyFiles& files) {
  (void)edit_skill_records(home, [&](json& records) {
    json& copies = records["copies"];
    const std::string key = skill_record_key(dir);
    CopySetUp set_up;
    if (std::optional<SkillCopyRecord> earlier =
            copies.contains(key) ? copy_record_of(home, copies[key]) : std::nullopt)
      set_up = earlier->set_up;
    copies[key] = copy_record_json(skill, origin, files, set_up);
    return true;
  });
}

void forget_skill_copy(std::string_view home, const fs::path& dir) {
  (void)edit_skill_records(home, [&](json& records) { return records["copies"].erase(skill_record_key(dir)) > 0; });
}

}  // namespace mossling
