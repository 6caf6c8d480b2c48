#include "tallybase/store_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "tallybase/tallybase_error.hpp"

namespace tallybase::detail {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view what, const fs::path& path, int error) {
  throw PlatformError(fmt::format("{}: {}: {}", what, path.string(), std::strerror(error)));
}

[[noreturn]] void failNotRegular(std::string_view what, const fs::path& path) {
  throw PlatformError(fmt::format("{}: {}: {}", what, path.string(), kNotRegularFile));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, std::string_view what, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(what, path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string newUppercaseUUID() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_upper(raw, text);
  return text;
}

bool isUppercaseUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<std::string> readFileIfPresent(const fs::path& path) {
  // Not blocking: a named pipe put where a store file belongs would otherwise hold
  // every command, "status" too, until something wrote into it.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return std::nullopt;
  FileDescriptor fd{raw};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  // A folder still fails at its read below (EISDIR), as before.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return std::nullopt;
  // One byte more than the file's size, so that a single read normally reaches the
  // end: listings read thousands of small files and the extra calls add up.
  std::string bytes(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled < bytes.size()) {
      // A short read of a regular file is its end unless it grew meanwhile.
      if (filled >= static_cast<std::size_t>(info.st_size)) break;
    }
  }
  bytes.resize(filled);
  return bytes;
}

void ensureDirectory(const fs::path& path, std::string_view what) {
  if (path.empty()) return;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail(what, path, ENOTDIR);
    return;
  }
  if (path.has_parent_path() && path.parent_path() != path) {
    ensureDirectory(path.parent_path(), what);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(what, path, errno);
}

void syncDirectory(const fs::path& path, std::string_view what) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) fail(what, path, errno);
  FileDescriptor fd{raw};
  if (::fsync(fd.get()) != 0) fail(what, path, errno);
}

void requireWritable(const fs::path& path, std::string_view what) {
  // A file the user made read-only stays as it is, as a write into it would:
  // a rename needs only the folder's rights and would replace it anyway.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) fail(what, path, errno);
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, std::string_view what) {
  const fs::path folder = path.parent_path();
  // Built piecewise: GCC 12 warns falsely about `"." + string + ".tmp"` at -O3.
  std::string temporaryName = ".";
  temporaryName += path.filename().string();
  temporaryName += ".tmp";
  const fs::path temporary = folder / temporaryName;
  requireWritable(path, what);
  // Not blocking, and into a regular file only: a named pipe at the temporary name
  // would hold the change, a device would take its bytes, and the rename would then
  // put either in the file's place. Neither is ours to remove.
  const int raw = ::open(temporary.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (raw < 0) {
    if (errno == ENXIO) failNotRegular(what, temporary);  // a pipe nobody reads
    fail(what, temporary, errno);
  }
  FileDescriptor fd{raw};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(what, temporary, errno);
  if (!S_ISREG(info.st_mode)) failNotRegular(what, temporary);
  try {
    if (::fchmod(fd.get(), 0600) != 0) fail(what, temporary, errno);
    writeAll(fd.get(), bytes, what, temporary);
    if (::fsync(fd.get()) != 0) fail(what, temporary, errno);
    if (fd.close() != 0) fail(what, temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(what, path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncDirectory(folder, what);
}

void removeFile(const fs::path& path, std::string_view what, bool sync) {
  if (::unlink(path.c_str()) != 0) fail(what, path, errno);
  if (sync) syncDirectory(path.parent_path(), what);
}

std::vector<std::string> entryNames(const fs::path& folder, EntryKind kind) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it{folder, error};
  if (error) return names;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code kindError;
    const bool matches = kind == EntryKind::directory ? entry.is_directory(kindError)
                                                      : entry.is_regular_file(kindError);
    if (matches && !kindError) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

StoreLock::StoreLock(const fs::path& root, std::string_view what, std::chrono::milliseconds wait) {
  ensureDirectory(root, what);
  const fs::path path = root / ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) fail(what, path, errno);
  // Asked for again and again rather than waited on: a holder that was stopped
  // would otherwise hold every other run for good.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    ::close(fd_);
    fd_ = -1;
    if (error != EWOULDBLOCK) fail(what, path, error);
    throw PlatformError(fmt::format("{}: {}: another tallyknot run has held it for {} s", what, path.string(),
                                    std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tallybase::detail
