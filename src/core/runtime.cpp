#include "core/runtime.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/timing.hpp"

namespace mossling {
namespace {

// A pool that adds a thread whenever a job arrives and no thread is idle, up to
// max_threads; idle threads end after Timing::pool_idle_keepalive. Pools are
// never destroyed, so detached workers never outlive their pool.
class ElasticPool {
 public:
  explicit ElasticPool(size_t max_threads) : max_threads_(max_threads) {}

  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::exception& e) {
      --threads_;
      // The job stays queued for the next free worker.
      std::fprintf(stderr, "mossling: cannot start a worker thread: %s\n", e.what());
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, timing().pool_idle_keepalive,
                                 [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// Tasks are unbounded: each may wait for hours on a child or a socket.
ElasticPool& task_pool() {
  static ElasticPool* pool = new ElasticPool(SIZE_MAX);
  return *pool;
}

// Blocking jobs: plenty of room (never fewer than 16), bounded so a runaway
// caller cannot exhaust the process.
constexpr size_t kBlockingPoolMax = 512;

ElasticPool& blocking_pool() {
  static ElasticPool* pool = new ElasticPool(kBlockingPoolMax);
  return *pool;
}

}  // namespace

void spawn_task(std::function<void()> fn) {
  task_pool().submit([fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      std::string text = detail::current_exception_text();
      std::fprintf(stderr, "mossling: task failed: %s\n", text.c_str());
    }
  });
}

namespace detail {

void submit_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace detail
}  // namespace mossling
