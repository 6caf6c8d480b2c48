#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Linux's own limit on links followed in one lookup.
constexpr int kMaxSymlinkHops = 40;

fs::path temp_name_beside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  return dir / fmt::format(".{}.{}.{}.tmp", target.filename().string(), ::getpid(),
                           counter.fetch_add(1));
}

// The new content starts in a file without a name where the system offers one
// (a kill before the rename leaves nothing behind), else in a named temporary file
// created exclusively (never someone else's file). Either way it is private (0600)
// until its final mode is set, before anything is written to it.
struct TempFile {
  UniqueFd fd;
  std::optional<fs::path> path;  // set once it has a name
};

Result<TempFile> create_temp_beside(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) return TempFile{UniqueFd(fd), std::nullopt};
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Err(last_os_error_text());
  for (int attempt = 0;; ++attempt) {
    fs::path temp = temp_name_beside(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{UniqueFd(fd), temp};
    if (errno != EEXIST || attempt >= 100) return Err(last_os_error_text());
  }
}

// Gives an unnamed temporary file its unique name beside the target, just before the
// rename.
Result<void> name_temp(TempFile& temp, const fs::path& target) {
  if (temp.path) return {};
  const std::string proc = fmt::format("/proc/self/fd/{}", temp.fd.get());
  for (int attempt = 0;; ++attempt) {
    fs::path name = temp_name_beside(target);
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp.path = name;
      return {};
    }
    if (errno != EEXIST || attempt >= 100) return Err(last_os_error_text());
  }
}

// Temporary files of this target left by a process that is gone (killed between
// naming its temporary file and the rename).
void remove_stale_temps(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = "." + target.filename().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string pid_text = rest.substr(0, dot);
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    if (rest.substr(dot + 1).find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    ::unlink(it->path().c_str());
  }
}

// The process's file-creation mask, read without changing it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// Best effort: makes the rename itself durable.
void sync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The file a write replaces, with its metadata when it exists. A rename onto a
// named pipe or a device would put a regular file in its place (as root: in
// place of /dev/zero), and a link of a file only we write may lead anywhere.
struct WriteTarget {
  fs::path path;
  std::optional<struct stat> existing;
};

Result<WriteTarget> write_target(const fs::path& path, FinalLink links) {
  WriteTarget target{links == FinalLink::follow ? resolve_final_symlink(path) : path, std::nullopt};
  struct stat st {};
  if (::lstat(target.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return target;
    return Err(last_os_error_text());
  }
  // A link left here was refused, or is one of a chain too long to follow.
  if (!S_ISREG(st.st_mode)) return Err(std::string(kNotARegularFile));
  // A file the user made read-only stays as it is, as a write into it would:
  // the rename needs only the folder's rights and would replace it anyway.
  if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return Err(last_os_error_text());
  target.existing = st;
  return target;
}

// The mode of the new content: `exact_mode` when given, else an existing file's
// own, else `new_file_mode` less the umask.
Result<void> replace_file(const fs::path& path, std::string_view content, FinalLink links,
                          mode_t new_file_mode, std::optional<mode_t> exact_mode) {
  Result<WriteTarget> found = write_target(path, links);
  if (!found) return Err(found.error());
  const fs::path& target = found->path;
  const bool existed = found->existing.has_value();
  struct stat old {};
  if (existed) old = *found->existing;

  auto created = create_temp_beside(target);
  if (!created) return Err(created.error());
  TempFile& temp = created.value();
  auto fail = [&](std::string text) -> Result<void> {
    if (temp.path) ::unlink(temp.path->c_str());
    return Err(std::move(text));
  };

  // Owner and mode first, so the content is never readable by more than the
  // final file allows.
  if (existed) {
    // Someone else's file (we run with the rights to replace it) keeps its
    // owner where the system lets us.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
      (void)::fchown(temp.fd.get(), old.st_uid, old.st_gid);
  }
  const mode_t mode = exact_mode ? *exact_mode
                      : existed  ? old.st_mode & 07777
                                 : new_file_mode & ~current_umask() & 07777;
  if (::fchmod(temp.fd.get(), mode) != 0) return fail(last_os_error_text());
  if (Result<void> w = write_all(temp.fd.get(), content); !w) return fail(w.error());
  if (::fsync(temp.fd.get()) != 0) return fail(last_os_error_text());
  if (Result<void> named = name_temp(temp, target); !named) return fail(named.error());
  if (::close(temp.fd.release()) != 0) return fail(last_os_error_text());
  if (::rename(temp.path->c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  sync_dir(target.parent_path());
  remove_stale_temps(target);
  return {};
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

Result<void> check_file_replaceable(const fs::path& path, FinalLink links) {
  Result<WriteTarget> found = write_target(path, links);
  if (!found) return Err(found.error());
  const fs::path folder = found->path.parent_path();
  if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return Err(last_os_error_text());
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::string_view content, FinalLink links,
                                   mode_t new_file_mode) {
  return replace_file(path, content, links, new_file_mode, std::nullopt);
}

Result<void> write_file_atomically(const fs::path& path, std::string_view content, mode_t new_file_mode) {
  return replace_file(path, content, FinalLink::follow, new_file_mode, std::nullopt);
}

Result<void> write_private_file_atomically(const fs::path& path, std::string_view content,
                                           FinalLink links) {
  return replace_file(path, content, links, 0600, mode_t{0600});
}

namespace {

// Drops the group's and others' bits (and any beyond `most`), never adding
// one: what the owner took away from themselves stays away.
Result<void> keep_owner_bits_only(const fs::path& path, mode_t mode, mode_t most) {
  const mode_t kept = mode & most;
  if ((mode & 07777) != kept && ::chmod(path.c_str(), kept) != 0) return Err(last_os_error_text());
  return {};
}

}  // namespace

Result<void> make_private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return Err(os_error_text(ec.value()));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return Err(last_os_error_text());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Err(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return Err(os_error_text(EEXIST));
  if (Result<void> kept = keep_owner_bits_only(dir, st.st_mode, 0700); !kept) return kept;
  return {};
}

Result<void> make_private_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return {};
  if (Result<void> kept = keep_owner_bits_only(path, st.st_mode, 0600); !kept) return kept;
  return {};
}

}  // namespace mossling
