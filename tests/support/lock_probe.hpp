#pragma once
// Whether an edit of a file waits for the advisory lock that other processes
// take on "<file>.lock" (the gateway's command line, another instance), and a
// process of our own that holds that lock.
#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace mossling::test {

// Holds the lock file of `file` as another process would, runs `edit` on a
// thread of its own and releases the lock after a moment: true when the edit
// had not ended while the lock was held and ended once it was released.
bool edit_waits_for_file_lock(const std::filesystem::path& file, const std::function<void()>& edit);

// A child process that takes the lock of `file` ("<file>.lock") and holds it
// until this object ends. held() tells whether it got it.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

}  // namespace mossling::test
