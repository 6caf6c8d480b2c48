#pragma once
// Owner of one file descriptor; closes it on destruction.
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace mossling {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of data, retrying on EINTR and short writes (blocking fd).
Result<void> write_all(int fd, std::string_view data);

// The same at `offset` of a file, whatever its current position.
Result<void> pwrite_all(int fd, std::string_view data, off_t offset);

// Reads until end of file (blocking fd). A read error ends the reading and is
// returned; bytes read before it are lost to the caller, so readers that must
// keep partial output use read_until_eof_keep.
Result<std::string> read_all(int fd);

// Reads until end of file or a read error; keeps whatever arrived.
std::string read_until_eof_keep(int fd);

}  // namespace mossling
