/*
 * Runs jobs on the program's background threads and checks what comes back: results and error
 * texts from spawn_blocking, completion of spawn_task, and handlers and timers on the shared
 * io_context. Several tests park their jobs on a shared future until a promise releases them, so
 * the jobs are known to be unfinished without any sleeping. Waiting with kHang turns a stall into
 * a failed check.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/runtime_asio.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;

// Upper bound for "this must happen": only reached when the code is broken.
constexpr auto kHang = 20s;

TEST(SpawnBlocking, ReturnsTheValue) {
  auto r = spawn_blocking([] { return 42; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 42);

  // The std::function<void()> wrapper gives a job without a value, so only success or failure
  // comes back.
  auto v = spawn_blocking(std::function<void()>([] {}));
  EXPECT_TRUE(v.ok());

  // A job that already returns a Result is not wrapped twice.
  Result<std::string> nested = spawn_blocking([]() -> Result<std::string> { return Err("no file"); });
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "no file");
}

TEST(SpawnBlocking, ExceptionsBecomeErrorTexts) {
  auto std_error = spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(std_error.ok());
  EXPECT_EQ(std_error.error(), "disk on fire");

  // A thrown int is no std::exception and has no what(), so a fixed text takes its place.
  auto other = spawn_blocking(std::function<void()>([] { throw 7; }));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "task panicked");
}

TEST(SpawnTask, ReturnsBeforeTheTaskEnds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  // `finished` is captured by reference, so the test has to wait for the task before it returns.
  spawn_task([released, &finished] {
    released.wait();
    finished.set_value();
  });
  // Reaching this line at all is the check: the task is still blocked.
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(kHang), std::future_status::ready);
}

TEST(SpawnTask, LongTasksDoNotStarveAShortOne) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> long_done{0};
  constexpr int kLong = 64;
  for (int i = 0; i < kLong; ++i)
    spawn_task([released, &long_done] {
      released.wait();
      ++long_done;
    });
  std::promise<void> short_done;
  spawn_task([&short_done] { short_done.set_value(); });
  EXPECT_EQ(short_done.get_future().wait_for(kHang), std::future_status::ready);
  // No long task can pass its wait before the release, so the short one ran while all 64 were
  // pending.
  EXPECT_EQ(long_done.load(), 0);
  release.set_value();
  // The counter offers nothing to wait on, hence the polling; the tasks also refer to `long_done`
  // on this stack.
  auto until = std::chrono::steady_clock::now() + kHang;
  while (long_done.load() < kLong && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(long_done.load(), kLong);
}

TEST(SpawnBlocking, ManyBlockedJobsLeaveRoomForMore) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  constexpr int kBlocked = 20;  // more than the guaranteed 16 threads
  std::vector<std::future<Result<void>>> callers;
  for (int i = 0; i < kBlocked; ++i)
    callers.push_back(std::async(std::launch::async, [released] {
      return spawn_blocking(std::function<void()>([released] { released.wait(); }));
    }));
  auto quick = std::async(std::launch::async, [] { return spawn_blocking([] { return 1; }); });
  ASSERT_EQ(quick.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(quick.get().ok());
  // Must come before the loop: get() on a caller whose job is still parked would not return.
  release.set_value();
  for (auto& c : callers) EXPECT_TRUE(c.get().ok());
}

TEST(SpawnTask, AnEscapingExceptionIsReportedNotFatal) {
  std::promise<void> gone;
  // Destroyed with the task, after its failure has been reported.
  std::shared_ptr<void> guard(nullptr, [&gone](void*) { gone.set_value(); });
  // Capturing starts before the spawn because the report comes from another thread.
  testing::internal::CaptureStderr();
  // Moved, not copied: a reference left here would keep the deleter from running, and the wait
  // below would time out.
  spawn_task([guard = std::move(guard)] { throw std::runtime_error("boom"); });
  ASSERT_EQ(gone.get_future().wait_for(kHang), std::future_status::ready);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
}

TEST(AsioRuntime, RunsHandlersAndTimersOnItsWorkers) {
  EXPECT_GE(io_worker_count(), 4u);
  std::promise<void> posted;
  boost::asio::post(io_context(), [&posted] { posted.set_value(); });
  EXPECT_EQ(posted.get_future().wait_for(kHang), std::future_status::ready);

  boost::asio::steady_timer timer(io_context(), 5ms);
  std::promise<bool> fired;
  // A set error code means the wait was cancelled; only a real expiry yields true.
  timer.async_wait([&fired](boost::system::error_code ec) { fired.set_value(!ec); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

}  // namespace
}  // namespace mossling
