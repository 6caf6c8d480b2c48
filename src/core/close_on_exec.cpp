/*
 * Sets the close-on-exec flag on one descriptor or on a whole range, with a walk through
 * /proc/self/fd when the range call fails.
 */
#include "core/close_on_exec.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/os_error.hpp"

namespace mossling {

Result<void> set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // The flags read first are written back with the new one added, so others stay set.
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return Err(last_os_error_text());
  return {};
}

Result<void> mark_descriptors_close_on_exec(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
  // Kernels before 5.11 know no CLOSE_RANGE_CLOEXEC: one descriptor at a time.
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/self/fd", ec);
  if (ec) return Err(os_error_text(ec.value()));
  for (const auto& entry : fds) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    auto [end, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // The listing's own descriptor goes away with the iterator.
    if (parse_ec == std::errc() && fd >= first) (void)set_close_on_exec(fd);
  }
  // Failures on single descriptors are passed over; only an unreadable listing is reported as an
  // error.
  return {};
}

}  // namespace mossling
