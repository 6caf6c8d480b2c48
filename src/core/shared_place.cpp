#include "core/shared_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpenToOthers = "open to other users";

// Why `st` (an lstat) is not a private folder of ours, or "".
std::string foreign_folder_reason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return std::string(kOpenToOthers);
  return "";
}

// A folder of ours that others may read but not write: what an earlier
// version left (it made these folders 0777 less the umask). Nobody else can
// have put anything in it, so it is closed to them rather than refused for
// ever. One they may write into stays refused: it may hold anything by now.
bool made_private(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return ::fchmod(fd.get(), 0700) == 0;
}

Result<void> check_folder(const fs::path& dir, bool create) {
  auto refused = [&](std::string_view why) {
    return Err(fmt::format("{} is not a private folder of ours ({})", dir.string(), why));
  };
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refused(last_os_error_text());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return refused(last_os_error_text());
  std::string why = foreign_folder_reason(st);
  if (why == kOpenToOthers && create && made_private(dir)) why.clear();
  if (!why.empty()) return refused(why);
  return {};
}

}  // namespace

Result<fs::path> private_folder_in_shared_place(const fs::path& base, std::initializer_list<std::string_view> names,
                                                bool create) {
  fs::path dir = base;
  for (std::string_view name : names) {
    dir /= name;
    if (Result<void> checked = check_folder(dir, create); !checked) return Err(checked.error());
  }
  return dir;
}

std::string foreign_file_reason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  // A second name of another file, which whoever made the name could read or
  // have us write through it.
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return "a hard link";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  return "";
}

}  // namespace mossling
