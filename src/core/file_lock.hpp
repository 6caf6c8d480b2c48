#pragma once
// The locks an edit of a shared file takes from its read to its rename.
//
// FileLock: an advisory lock shared with other processes that edit the same
// file (another instance of this program, the gateway's own command line): an
// exclusive flock(2) on "<file>.lock" beside it, held for the object's life.
// Take it from the read to the rename of a read-modify-write, never across a
// child process or a network call. A lock file that cannot be opened (a
// read-only folder) leaves the edit to the in-process lock alone rather than
// failing it.
//
// EditLock: this program's own lock of the file (its threads) and then the
// FileLock, both within one deadline.
//
// Nobody waits for ever on a lock someone else holds: it is tried again, without
// blocking, until a deadline, and then the edit fails as a failed write of its
// own would. A synchronous command holds the window meanwhile, so within one
// (SynchronousCallScope) the wait is timing().sync_lock_wait; everywhere else
// timing().async_lock_wait.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

using LockClock = std::chrono::steady_clock;

// Why an edit did not happen when its lock stayed held past the deadline.
inline constexpr std::string_view kLockedByAnotherEdit = "the file is locked by another edit";

// Marks the calling thread, while it lives, as running a synchronous command.
class SynchronousCallScope {
 public:
  SynchronousCallScope();
  ~SynchronousCallScope();
  SynchronousCallScope(const SynchronousCallScope&) = delete;
  SynchronousCallScope& operator=(const SynchronousCallScope&) = delete;
};

// Now plus the wait the calling thread's locks get.
LockClock::time_point lock_deadline();

class FileLock {
 public:
  // Error: kLockedByAnotherEdit. A lock file that cannot be opened gives a
  // FileLock that holds nothing (held() false), and the edit goes on.
  static Result<FileLock> take(const std::filesystem::path& file,
                               LockClock::time_point deadline = lock_deadline());

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return fd_ >= 0; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class EditLock {
 public:
  // `in_process` is the one mutex of this program for edits of `file`.
  // Error: kLockedByAnotherEdit.
  static Result<EditLock> take(std::timed_mutex& in_process, const std::filesystem::path& file,
                               LockClock::time_point deadline = lock_deadline());

  bool holds_file_lock() const { return between_processes_.held(); }

 private:
  EditLock(std::unique_lock<std::timed_mutex> in_process, FileLock between_processes)
      : in_process_(std::move(in_process)), between_processes_(std::move(between_processes)) {}
  // Released in the reverse order: the file lock, then our own.
  std::unique_lock<std::timed_mutex> in_process_;
  FileLock between_processes_;
};

}  // namespace mossling
