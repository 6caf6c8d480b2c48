#include "core/pages_ahead.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace mossling {

namespace {

std::uintptr_t page_size() {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

void ask_for_large_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t kLargePage = PagesAhead::kStep;
  const auto from = reinterpret_cast<std::uintptr_t>(data);
  auto first = (from + kLargePage - 1) & ~(kLargePage - 1);
  // A buffer that begins in the first page of a large page (an allocation of
  // a whole number of them, which the system maps at a large page's start,
  // past the allocator's few bytes) is asked for from that start: the bytes
  // before it lie in its own first page, and the hint changes no byte.
  if ((from & (kLargePage - 1)) < page_size()) first = from & ~(kLargePage - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::size_t large_page_size(std::size_t bytes) {
  // The allocator's header (16 bytes) and a string's last zero fit in what is
  // left of the last large page.
  constexpr std::size_t kAround = 32;
  if (bytes < PagesAhead::kStep) return bytes;
  return (bytes + kAround + PagesAhead::kStep - 1) / PagesAhead::kStep * PagesAhead::kStep - kAround;
}

void PagesAhead::start(char* data, std::size_t size) {
  stop();
  if (size < kLeast) return;
  // Whole pages only; the first chunk ends at the first whole step, so that
  // each later one is a large page where the system makes them.
  const std::uintptr_t page = page_size();
  const auto from = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t base = (from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (from + size) & ~(page - 1);
  const std::uintptr_t first_step = (base + kStep - 1) & ~(std::uintptr_t{kStep} - 1);
  {
    std::lock_guard lock(mutex_);
    data_ = reinterpret_cast<char*>(base);
    skip_ = base - from;
    size_ = end - base;
    head_ = std::min<std::size_t>(first_step - base, size_);
    reached_ = 0;
    ready_ = 0;
    idle_ = false;
    done_ = false;
    stopping_ = false;
  }
  waiting_ = true;
}

void PagesAhead::begin_thread(std::size_t offset) {
  waiting_ = false;
  {
    std::lock_guard lock(mutex_);
    reached_ = chunk_of(offset > skip_ ? offset - skip_ : 0);
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: the writer makes its pages itself, as without one.
  }
}

// The start of the chunk that holds `at`.
std::size_t PagesAhead::chunk_of(std::size_t at) const {
  return at < head_ ? 0 : head_ + (at - head_) / kStep * kStep;
}

// Where the chunk that starts at `at` ends.
std::size_t PagesAhead::chunk_end(std::size_t at) const {
  return at < head_ ? head_ : std::min(size_, at + kStep);
}

void PagesAhead::reached(std::size_t offset) {
  if (!thread_.joinable()) {
    if (waiting_ && offset >= kStep) begin_thread(offset);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const std::size_t chunk = chunk_of(offset > skip_ ? offset - skip_ : 0);
    if (chunk <= reached_) return;
    reached_ = chunk;
    idle_ = false;  // until the thread has looked again
  }
  changed_.notify_all();
}

void PagesAhead::stop() {
  waiting_ = false;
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
    const std::size_t end = chunk_end(at);
    lock.unlock();
    // Without MADV_POPULATE_WRITE (an older system), nothing is made ready.
    const bool made = ::madvise(data_ + at, end - at, MADV_POPULATE_WRITE) == 0;
    lock.lock();
    ready_ = end;
    if (!made || ready_ >= size_) break;
  }
  done_ = true;
  changed_.notify_all();
}

}  // namespace mossling
