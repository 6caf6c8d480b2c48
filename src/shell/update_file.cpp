/*
 * Creates, discards and installs the file an update is downloaded into, reaching it through its
 * descriptor and through a name relative to the open folder. create() hands out an object that
 * owns both descriptors and the name; install_as() renames the file over the target and clears the
 * name. The destructor and move assignment call remove(), which unlinks the file as long as a name
 * is left. An empty name_ therefore means there is nothing to delete, which is also the state a
 * moved-from object is in.
 */
#include "shell/update_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "core/random.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 8;

// An inode number is unique only within one file system, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<UpdateFile> UpdateFile::create(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Err{fmt::format("cannot open {}: {}", folder.string(), last_os_error_text())};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Result<std::string> random = random_hex(8);
    if (!random) return Err{random.error()};
    std::string name = fmt::format("{}{}", kNamePrefix, *random);
    // O_EXCL makes the open fail on a name that exists, a symbolic link included. That failure,
    // EEXIST, leads to another try with a new random name; any other error ends the call.
    UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return UpdateFile(std::move(dir), std::move(fd), folder, std::move(name));
    if (errno != EEXIST) {
      return Err{fmt::format("cannot create a file in {}: {}", folder.string(), last_os_error_text())};
    }
  }
  return Err{fmt::format("cannot create a file in {}: every name tried was taken", folder.string())};
}

UpdateFile::UpdateFile(UniqueFd dir, UniqueFd fd, fs::path folder, std::string name)
    : dir_(std::move(dir)), fd_(std::move(fd)), folder_(std::move(folder)), name_(std::move(name)) {}

// A plain move may leave text in the source's name, so the exchange empties it explicitly.
UpdateFile::UpdateFile(UpdateFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      name_(std::exchange(other.name_, std::string())) {}

UpdateFile& UpdateFile::operator=(UpdateFile&& other) noexcept {
  if (this != &other) {
    // The file held so far goes first, while its folder and name are still known. The
    // self-assignment test keeps this from deleting the very file being assigned.
    remove();
    dir_ = std::move(other.dir_);
    fd_ = std::move(other.fd_);
    folder_ = std::move(other.folder_);
    name_ = std::exchange(other.name_, std::string());
  }
  return *this;
}

UpdateFile::~UpdateFile() { remove(); }

void UpdateFile::remove() {
  if (dir_ && !name_.empty()) {
    // Only while the name still holds this file: never someone else's.
    struct stat named {}, ours {};
    if (::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd_.get(), &ours) == 0 &&
        same_file(named, ours)) {
      ::unlinkat(dir_.get(), name_.c_str(), 0);
    }
  }
  name_.clear();
  fd_.reset();
  dir_.reset();
}

Result<void> UpdateFile::install_as(const fs::path& target, mode_t mode) {
  if (!fd_ || name_.empty()) return Err{"the downloaded file is gone"};
  // Flushed before the rename, so the target's name does not come to stand for bytes not yet
  // written out.
  if (::fchmod(fd_.get(), mode) != 0 || ::fsync(fd_.get()) != 0) return Err{last_os_error_text()};
  struct stat named {}, ours {};
  if (::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd_.get(), &ours) != 0 ||
      !same_file(named, ours)) {
    return Err{fmt::format("{} was replaced after it was checked", path().string())};
  }
  // Only the last component of the target is used: both names resolve in dir_, and the rename
  // replaces an existing target in one step.
  const std::string target_name = target.filename().string();
  if (::renameat(dir_.get(), name_.c_str(), dir_.get(), target_name.c_str()) != 0) return Err{last_os_error_text()};
  name_.clear();  // it is the program now
  ::fsync(dir_.get());
  return {};
}

}  // namespace mossling
