#include "support/lock_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/file_lock.hpp"

namespace mossling::test {

bool edit_waits_for_file_lock(const std::filesystem::path& file, const std::function<void()>& edit) {
  // flock conflicts between open file descriptions, so a lock of this thread
  // holds off the editing thread exactly as one of another process would.
  Result<FileLock> taken = FileLock::take(file);
  if (!taken || !taken->held()) return false;
  std::optional<FileLock> other(std::move(taken).value());
  std::atomic<bool> ended{false};
  std::thread editing([&] {
    edit();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const bool waited = !ended;
  other.reset();
  editing.join();
  return waited;
}

LockHolder::LockHolder(const std::filesystem::path& file) {
  const std::string lock = file.string() + ".lock";
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  child_ = ::fork();
  if (child_ == 0) {
    // Only calls that are safe after a fork of a process with threads.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char got = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
    (void)!::write(ready[1], &got, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = '0';
  held_ = child_ > 0 && ::read(ready[0], &got, 1) == 1 && got == '1';
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  ::waitpid(child_, nullptr, 0);
}

}  // namespace mossling::test
