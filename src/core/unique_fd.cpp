/*
 * Closes owned descriptors and carries whole buffers through system calls that may be interrupted
 * or move only part of the data. Both readers gather through read_some and differ in what a read
 * error does to the bytes already collected.
 */
#include "core/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"

namespace mossling {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // never retried: Linux frees the fd even on EINTR
  fd_ = fd;
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error_text());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> pwrite_all(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written for non-empty data sets no errno and could repeat for ever, so it is
    // reported as EIO.
    if (n <= 0) return Err(n < 0 ? last_os_error_text() : os_error_text(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
    // Moves in step with the data: if 3 of 10 bytes went in at offset 100, the remaining 7 go to
    // 103.
    offset += n;
  }
  return {};
}

namespace {
// Appends one read's worth; returns bytes read, 0 at EOF, -1 with errno set.
ssize_t read_some(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return n;
  }
}
}  // namespace

Result<std::string> read_all(int fd) {
  std::string out;
  for (;;) {
    ssize_t n = read_some(fd, out);
    if (n == 0) return out;
    if (n < 0) return Err(last_os_error_text());
  }
}

std::string read_until_eof_keep(int fd) {
  std::string out;
  while (read_some(fd, out) > 0) {
  }
  return out;
}

}  // namespace mossling
