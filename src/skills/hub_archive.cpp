#include "skills/hub_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/capped_download.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "skills/fresh_file.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 64 * 1024;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Where a member's name puts it, as the archive tool unpacking with
// --strip-components=1 places it: the first part of the name, whatever it
// is ("." of a snapshot packed as "tar -C hub -czf s.tgz ." too), is the
// top-level folder and is stripped; a member with nothing below it is the
// top-level folder itself (or a file beside it, which a hub has no use
// for). An absolute name or one holding ".." is outside that folder.
enum class Place { top, outside, below };
struct MemberPlace {
  Place place;
  fs::path rel;
};

MemberPlace place_of(std::string_view name) {
  if (name.starts_with('/')) return {Place::outside, {}};
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part == "..") return {Place::outside, {}};
    // A run of slashes parts the name once.
    if (!part.empty()) parts.push_back(part);
  }
  fs::path rel;
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i] != ".") rel /= fs::path(std::string(parts[i]));
  if (rel.empty()) return {Place::top, {}};
  return {Place::below, std::move(rel)};
}

// What a member is, for the WARN line of one that is passed over; nothing
// for the regular files and folders that are unpacked.
std::optional<std::string_view> passed_over_kind(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return std::nullopt;
    case AE_IFREG:
      if (archive_entry_sparse_count(entry) > 0) return "a sparse file";
      return std::nullopt;
    case AE_IFLNK:
      return "a symbolic link";
    case AE_IFIFO:
      return "a named pipe";
    case AE_IFCHR:
    case AE_IFBLK:
      return "a device";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "of an unknown kind";
  }
}

class Unpacker {
 public:
  Unpacker(archive* a, const fs::path& dest, const HubArchiveLimits& limits)
      : a_(a), dest_(dest), limits_(limits) {}

  Result<HubArchiveContents> run() {
    for (;;) {
      if (Result<void> in_time = check_time(); !in_time) return Err(in_time.error());
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) return contents_;
      if (r < ARCHIVE_WARN) return Err(unreadable());
      if (++members_ > limits_.max_members)
        return Err(fmt::format("the snapshot holds more than {} members", limits_.max_members));
      if (Result<void> done = unpack(entry); !done) return Err(done.error());
    }
  }

 private:
  Result<void> check_time() const {
    if (std::chrono::steady_clock::now() < limits_.deadline) return {};
    return Err("unpacking the snapshot ran past the sync's time limit");
  }

  std::string unreadable() const {
    const char* why = archive_error_string(a_);
    return fmt::format("the snapshot is not a readable archive: {}", why ? why : "unknown error");
  }

  // Every member's data is read here, block by block, whether it is written
  // or passed over: left unread, the next header read would decompress it
  // in one go, past the size cap and the deadline.
  Result<void> unpack(archive_entry* entry) {
    if (Result<void> fits = declared_size_fits(entry); !fits) return fits;
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    if (std::optional<std::string_view> kind = passed_over_kind(entry)) return pass_over(name, *kind);
    const MemberPlace place = place_of(name);
    if (place.place == Place::outside) return pass_over(name, "named outside the snapshot's folder");
    if (place.place == Place::top) return drain();
    const fs::path to = dest_ / place.rel;
    std::error_code ec;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      fs::create_directories(to, ec);
      if (ec) return Err(fmt::format("cannot write {}: {}", to.string(), ec.message()));
      ++contents_.folders;
      return drain();
    }
    return write_file(entry, to);
  }

  Result<void> pass_over(std::string_view name, std::string_view kind) {
    log_warn("skills", fmt::format("sync_skill_hub: passing over snapshot member {} — {}", name, kind));
    ++contents_.passed_over;
    return drain();
  }

  // A member that says it is larger than what the cap leaves is refused
  // before any of it is read (a sparse member's data is counted as read).
  Result<void> declared_size_fits(archive_entry* entry) const {
    if (!archive_entry_size_is_set(entry) || archive_entry_sparse_count(entry) > 0) return {};
    const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    return size > limits_.max_unpacked_bytes - unpacked_ ? too_large() : Result<void>();
  }

  // Counts `n` more decompressed bytes against the cap, then checks the time.
  Result<void> count(std::size_t n) {
    if (n > limits_.max_unpacked_bytes - unpacked_) return too_large();
    unpacked_ += n;
    return check_time();
  }

  // Reads the rest of the current member's data without keeping it.
  Result<void> drain() {
    for (;;) {
      const void* data = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a_, &data, &size, &offset);
      if (r == ARCHIVE_EOF) return {};
      if (r < ARCHIVE_WARN) return Err(unreadable());
      if (Result<void> counted = count(size); !counted) return counted;
    }
  }

  Result<void> write_file(archive_entry* entry, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return Err(fmt::format("cannot write {}: {}", to.string(), ec.message()));
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0777 : 0666;
    Result<UniqueFd> fd = create_fresh_file(to, mode);
    if (!fd) return Err(fmt::format("cannot write {}: {}", to.string(), fd.error()));
    std::vector<char> block(kBlock);
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, block.data(), block.size());
      if (n == 0) break;
      if (n < 0) return Err(unreadable());
      if (Result<void> counted = count(static_cast<std::size_t>(n)); !counted) return counted;
      if (Result<void> written = write_all(fd->get(), block.data(), static_cast<std::size_t>(n)); !written)
        return Err(fmt::format("cannot write {}: {}", to.string(), written.error()));
    }
    ++contents_.files;
    return {};
  }

  static Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err(last_os_error_text());
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<void> too_large() const {
    return Err(fmt::format("the snapshot unpacks to more than {}", byte_size_text(limits_.max_unpacked_bytes)));
  }

  archive* a_;
  const fs::path& dest_;
  const HubArchiveLimits& limits_;
  HubArchiveContents contents_;
  std::uint64_t members_ = 0;
  std::uint64_t unpacked_ = 0;
};

}  // namespace

Result<HubArchiveContents> unpack_hub_archive(const fs::path& archive_path, const fs::path& dest,
                                              const HubArchiveLimits& limits) {
  ArchivePtr a(archive_read_new());
  if (!a) return Err("the snapshot is not a readable archive: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return Err(fmt::format("the snapshot is not a readable archive: {}", last_os_error_text()));
  if (archive_read_open_fd(a.get(), fd.get(), kBlock) != ARCHIVE_OK) {
    const char* why = archive_error_string(a.get());
    return Err(fmt::format("the snapshot is not a readable archive: {}", why ? why : "unknown error"));
  }
  return Unpacker(a.get(), dest, limits).run();
}

}  // namespace mossling
