/*
 * Clears any non-folder entry from the destination, then hands the caller an owning descriptor for
 * a new file.
 */
#include "skills/fresh_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "core/os_error.hpp"

namespace mossling {

namespace fs = std::filesystem;

Result<UniqueFd> create_fresh_file(const fs::path& to, mode_t mode) {
  std::error_code ec;
  const fs::file_status there = fs::symlink_status(to, ec);
  if (fs::is_directory(there)) return Err(os_error_text(EISDIR));
  // A false return without an error means the entry has already gone, so creation still goes
  // ahead.
  if (fs::exists(there) && !fs::remove(to, ec) && ec) return Err(os_error_text(ec.value()));
  UniqueFd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
  if (!fd) return Err(last_os_error_text());
  return fd;
}

}  // namespace mossling
