/*
 * Makes the folder or accepts an existing one (EEXIST), then checks its type and tightens its mode
 * if needed.
 */
#include "shell/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mossling {

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Err(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it points to a folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Err(fmt::format("{} is not a folder", dir.string()));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return Err(fmt::format("cannot restrict {}: {}", dir.string(), std::strerror(errno)));
  return {};
}

}  // namespace mossling
