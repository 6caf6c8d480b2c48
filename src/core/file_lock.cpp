/*
 * Guards an edit of a shared file in two steps: a timed mutex keeps out this program's other
 * threads, then flock on a neighbouring lock file keeps out other processes. Both steps work
 * against one absolute deadline, so time spent on the mutex shortens what is left for the file.
 * How far off the default deadline lies depends on a per-thread count of live synchronous scopes.
 */
#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "core/timing.hpp"

namespace mossling {
namespace {

// A count rather than a flag, so that when nested scopes end the outer one still applies.
thread_local int synchronous_calls = 0;

// Between two tries of a held lock: short at first (most edits take
// milliseconds), never past the deadline.
void pause_before_retry(std::chrono::milliseconds& pause, LockClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LockClock::now());
  std::this_thread::sleep_for(std::clamp(pause, std::chrono::milliseconds(0), left));
  // Starting from 1 ms the pauses run 1, 2, 4, 8, 16, then 25 for the rest.
  pause = std::min(pause * 2, std::chrono::milliseconds(25));
}

}  // namespace

SynchronousCallScope::SynchronousCallScope() { ++synchronous_calls; }
SynchronousCallScope::~SynchronousCallScope() { --synchronous_calls; }

LockClock::time_point lock_deadline() {
  return LockClock::now() + (synchronous_calls > 0 ? timing().sync_lock_wait : timing().async_lock_wait);
}

Result<FileLock> FileLock::take(const std::filesystem::path& file, LockClock::time_point deadline) {
  const std::string lock = file.string() + ".lock";
  // O_NOFOLLOW makes a symbolic link at this path fail to open, and O_NONBLOCK keeps the open
  // itself from hanging on a special file.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return FileLock(-1);
  // Owns the descriptor from here on, so every return below without the lock closes it.
  FileLock taken(fd);
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return taken;
    if (errno == EINTR) continue;
    // Any other failure (no locks on this file system) is an unopenable lock.
    if (errno != EWOULDBLOCK) return FileLock(-1);
    // Tested after a try, so even a deadline already past gets one attempt.
    if (LockClock::now() >= deadline) return Err(std::string(kLockedByAnotherEdit));
    pause_before_retry(pause, deadline);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<EditLock> EditLock::take(std::timed_mutex& in_process, const std::filesystem::path& file,
                                LockClock::time_point deadline) {
  std::unique_lock<std::timed_mutex> ours(in_process, deadline);
  if (!ours.owns_lock()) return Err(std::string(kLockedByAnotherEdit));
  Result<FileLock> theirs = FileLock::take(file, deadline);
  // Returning here also unlocks the mutex, through the destructor of `ours`.
  if (!theirs) return Err(theirs.error());
  return EditLock(std::move(ours), std::move(theirs).value());
}

}  // namespace mossling
