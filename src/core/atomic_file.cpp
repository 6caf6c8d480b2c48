#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Linux's own limit on links followed in one lookup.
constexpr int kMaxSymlinkHops = 40;

// A temporary file in dir, created exclusively (never someone else's file).
Result<std::pair<UniqueFd, fs::path>> create_temp_beside(const fs::path& target, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (int attempt = 0;; ++attempt) {
    fs::path temp = dir / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                                      counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{UniqueFd(fd), temp};
    if (errno != EEXIST || attempt >= 100) return Err(last_os_error_text());
  }
}

// Best effort: makes the rename itself durable.
void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

fs::path resolve_final_symlink(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return current;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return current;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view content,
                                   mode_t new_file_mode) {
  const fs::path target = resolve_final_symlink(path);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;

  auto temp = create_temp_beside(target, new_file_mode);
  if (!temp) return Err(temp.error());
  auto& [fd, temp_path] = temp.value();
  auto fail = [&](std::string text) -> Result<void> {
    ::unlink(temp_path.c_str());
    return Err(std::move(text));
  };

  if (Result<void> w = write_all(fd.get(), content); !w) return fail(w.error());
  if (existed) {
    // Someone else's file (we run with the rights to replace it) keeps its
    // owner where the system lets us; the mode always survives.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
      (void)::fchown(fd.get(), old.st_uid, old.st_gid);
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(last_os_error_text());
  }
  if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
  if (::close(fd.release()) != 0) return fail(last_os_error_text());
  if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  sync_dir(target.parent_path());
  return {};
}

}  // namespace mossling
