#include "core/pages_ahead.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace mossling {

void PagesAhead::start(char* data, std::size_t size) {
  stop();
  if (size < kLeast) return;
  // From the first whole step: the pages before it are the writer's first.
  const auto first = (reinterpret_cast<std::uintptr_t>(data) + kStep - 1) & ~(std::uintptr_t{kStep} - 1);
  const std::size_t skip = first - reinterpret_cast<std::uintptr_t>(data);
  {
    std::lock_guard lock(mutex_);
    data_ = data + skip;
    size_ = (size - skip) & ~(kStep - 1);
    reached_ = 0;
    ready_ = 0;
    idle_ = false;
    done_ = false;
    stopping_ = false;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: the writer makes its pages itself, as without one.
  }
}

void PagesAhead::reached(std::size_t offset) {
  if (!thread_.joinable()) return;
  const std::size_t step = offset / kStep * kStep;
  {
    std::lock_guard lock(mutex_);
    if (step <= reached_) return;
    reached_ = step;
    idle_ = false;  // until the thread has looked again
  }
  changed_.notify_all();
}

void PagesAhead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PagesAhead::settle() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_ || stopping_ || idle_; });
}

// As far ahead as the writer has come, between a step and kAhead: a text
// that has grown long is likely to grow longer, and one that ends short finds
// little made ready past its end.
std::size_t PagesAhead::ahead() const { return std::clamp(reached_, kStep, kAhead); }

void PagesAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && ready_ >= std::min(size_, reached_ + ahead())) {
      idle_ = true;
      changed_.notify_all();
      changed_.wait(lock);
    }
    if (stopping_) break;
    // Never behind the writer: what it has reached, it has made itself.
    const std::size_t at = std::max(ready_, reached_);
    lock.unlock();
    // Without MADV_POPULATE_WRITE (an older system), nothing is made ready.
    const bool made = ::madvise(data_ + at, kStep, MADV_POPULATE_WRITE) == 0;
    lock.lock();
    ready_ = at + kStep;
    if (!made || ready_ >= size_) break;
  }
  done_ = true;
  changed_.notify_all();
}

}  // namespace mossling
