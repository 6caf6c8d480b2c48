#include "core/file_lock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/timing.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file-lock-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_ = timing();
    timing().sync_lock_wait = 150ms;
    timing().async_lock_wait = 400ms;
  }
  void TearDown() override {
    timing() = saved_;
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Another process takes the lock of `file` and keeps it.
  void hold_elsewhere(const fs::path& file) {
    const std::string lock = file.string() + ".lock";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) (void)!::write(ready[1], "1", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::close(ready[0]);
  }

  // Takes the edit lock of `file` on a thread of its own, within a
  // synchronous command or not: how long it took and how it ended, or nothing
  // when it did not end within a few seconds (the thread is left to itself).
  struct Taken {
    std::chrono::milliseconds waited;
    std::string outcome;  // "taken" or the error
  };
  static std::optional<Taken> take(std::timed_mutex& ours, const fs::path& file, bool synchronous) {
    auto done = std::make_shared<std::promise<Taken>>();
    std::future<Taken> taken = done->get_future();
    std::thread([done, &ours, file, synchronous] {
      std::optional<SynchronousCallScope> scope;
      if (synchronous) scope.emplace();
      const auto start = LockClock::now();
      Result<EditLock> lock = EditLock::take(ours, file);
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(LockClock::now() - start);
      done->set_value({waited, lock ? "taken" : lock.error()});
    }).detach();
    if (taken.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return taken.get();
  }

  fs::path dir_;
  Timing saved_;
  pid_t holder_ = -1;
};

// A lock held elsewhere, by another process or by another thread of ours, is
// given up at the deadline of the calling thread: short within a synchronous
// command, longer anywhere else.
TEST_F(FileLocks, AHeldLockFailsAtTheCallersDeadline) {
  const fs::path file = dir_ / "tidewell.json";
  static std::timed_mutex ours;  // outlives a taker that never returns
  for (bool other_process : {true, false}) {
    SCOPED_TRACE(other_process ? "held by another process" : "held by another thread");
    std::unique_lock<std::timed_mutex> other_thread(ours, std::defer_lock);
    if (other_process) {
      hold_elsewhere(file);
    } else {
      other_thread.lock();
    }
    for (bool synchronous : {true, false}) {
      SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
      std::optional<Taken> taken = take(ours, file, synchronous);
      ASSERT_TRUE(taken.has_value()) << "still waiting after 5 s";
      EXPECT_EQ(taken->outcome, "the file is locked by another edit");
      EXPECT_GE(taken->waited, synchronous ? timing().sync_lock_wait : timing().async_lock_wait);
    }
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
      holder_ = -1;
    }
  }
}

// Released while we wait: the edit goes on, it does not fail.
TEST_F(FileLocks, ALockReleasedBeforeTheDeadlineIsTaken) {
  timing().async_lock_wait = 10s;
  const fs::path file = dir_ / "sessions.json";
  hold_elsewhere(file);
  std::timed_mutex ours;
  auto waiting = std::async(std::launch::async, [&]() -> std::string {
    Result<EditLock> lock = EditLock::take(ours, file);
    if (!lock) return lock.error();
    return lock->holds_file_lock() ? "taken" : "taken without the file lock";
  });
  std::this_thread::sleep_for(100ms);
  ::kill(holder_, SIGKILL);
  ::waitpid(holder_, nullptr, 0);
  holder_ = -1;
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "taken");
}

// A lock file that cannot be made (its folder is gone) is no reason to refuse
// the edit: it goes on under our own lock.
TEST_F(FileLocks, AnUnopenableLockFileLetsTheEditProceed) {
  std::timed_mutex ours;
  Result<EditLock> lock = EditLock::take(ours, dir_ / "missing" / "tidewell.json");
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_FALSE(lock->holds_file_lock());
  // Our own lock is held all the same.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return ours.try_lock(); }).get());
}

}  // namespace
}  // namespace mossling
