#pragma once
// An advisory lock shared with other processes that edit the same file (another
// instance of this program, the gateway's own command line): an exclusive flock(2)
// on "<file>.lock" beside it, held for the object's life. Take it from the read to
// the rename of a read-modify-write, never across a child process or a network call.
// A lock file that cannot be opened (a read-only folder) leaves the edit to the
// in-process lock alone rather than failing it.
#include <filesystem>

namespace mossling {

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace mossling
