#include "core/pages_ahead.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mossling {
namespace {

constexpr std::size_t kStep = PagesAhead::kStep;

// A buffer of fresh pages, beginning at a whole step.
class FreshBuffer {
 public:
  explicit FreshBuffer(std::size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size + kStep, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    map_ = static_cast<char*>(p);
    data_ = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(map_) + kStep - 1) & ~(kStep - 1));
  }
  ~FreshBuffer() {
    if (map_ != nullptr) ::munmap(map_, size_ + kStep);
  }
  char* data() const { return data_; }

  // Whether any page of [from, to) is in memory.
  bool touched(std::size_t from, std::size_t to) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((to - from + page - 1) / page);
    if (::mincore(data_ + from, to - from, in.data()) != 0) return true;
    for (unsigned char c : in)
      if ((c & 1) != 0) return true;
    return false;
  }
  // Whether every page of [from, to) is.
  bool ready(std::size_t from, std::size_t to) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((to - from + page - 1) / page);
    if (::mincore(data_ + from, to - from, in.data()) != 0) return false;
    for (unsigned char c : in)
      if ((c & 1) == 0) return false;
    return true;
  }

 private:
  std::size_t size_;
  char* map_ = nullptr;
  char* data_ = nullptr;
};

// Pages are made ready as far ahead of the writer as it has come (a step at
// least, kAhead at most), not further: a text that ends early leaves little
// touched past its end.
TEST(PagesAhead, MakesReadyOnlyWhatTheWriterIsAboutToReach) {
  constexpr std::size_t kSize = 64 * kStep;
  FreshBuffer buffer(kSize);
  ASSERT_NE(buffer.data(), nullptr);
  PagesAhead ahead;
  ahead.start(buffer.data(), kSize);
  for (const std::size_t writer : {std::size_t{0}, kStep, 3 * kStep + 12345, 10 * kStep + 12345, 30 * kStep}) {
    SCOPED_TRACE(writer);
    std::memset(buffer.data() + writer / kStep * kStep, 'w', writer % kStep);  // what the writer wrote last
    ahead.reached(writer);
    ahead.settle();
    const std::size_t step = writer / kStep * kStep;
    const std::size_t front = step + std::clamp(step, kStep, PagesAhead::kAhead);
    EXPECT_TRUE(buffer.ready(step + kStep, front));
    EXPECT_FALSE(buffer.touched(front + kStep, kSize));
  }
  ahead.stop();
  // What the writer wrote is as it wrote it.
  EXPECT_EQ(buffer.data()[10 * kStep + 12344], 'w');
  EXPECT_EQ(buffer.data()[10 * kStep + 12345], '\0');
}

// The room of a buffer says little of how much of it the writer will fill: a
// line of thousands of texts just long enough to be kept has room made for
// the rest of the file for each. Until the writer has come a step, nothing
// is made ready for it (and no thread is started), however large the room.
TEST(PagesAhead, LeavesAWriterThatHasNotComeAStepToItself) {
  constexpr std::size_t kSize = 32 * kStep;
  for (const std::size_t writer : {std::size_t{0}, std::size_t{4096}, kStep / 2, kStep - 1}) {
    SCOPED_TRACE(writer);
    FreshBuffer buffer(kSize);
    ASSERT_NE(buffer.data(), nullptr);
    PagesAhead ahead;
    ahead.start(buffer.data() + 100, kSize - 100);
    ahead.reached(writer);
    ahead.settle();
    ahead.stop();
    EXPECT_FALSE(buffer.touched(0, kSize));
  }
}

TEST(PagesAhead, LeavesASmallBufferToItsWriterAndStopsAtTheEnd) {
  FreshBuffer small(PagesAhead::kLeast - kStep);
  PagesAhead ahead;
  ahead.start(small.data(), PagesAhead::kLeast - kStep);
  ahead.reached(0);
  ahead.settle();
  EXPECT_FALSE(small.touched(0, PagesAhead::kLeast - kStep));

  // The writer near the end: the pages up to it, and no further than it.
  constexpr std::size_t kSize = 20 * kStep;
  FreshBuffer buffer(kSize);
  ahead.start(buffer.data(), kSize);
  ahead.reached(kSize - kStep);
  ahead.settle();
  ahead.stop();
  ahead.stop();  // twice is once
  EXPECT_TRUE(buffer.ready(kSize - kStep, kSize));

  // A buffer that starts within a step, its writer come a step: the pages
  // from the step the writer is in on are made ready; those before it were
  // the writer's own.
  FreshBuffer other(kSize);
  ahead.start(other.data() + kStep / 2 + 100, kSize - kStep);
  ahead.reached(kStep);
  ahead.settle();
  ahead.stop();
  EXPECT_TRUE(other.ready(kStep, 2 * kStep));
  EXPECT_FALSE(other.touched(0, kStep));
}

}  // namespace
}  // namespace mossling
