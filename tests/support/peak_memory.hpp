#pragma once
// How much a stretch of code raised this process's resident memory at its
// peak: the kernel's high-water mark is reset when the measure starts.
//
//   PeakMemory peak;
//   read_something_big();
//   EXPECT_LT(peak.growth(), 16u << 20);
#include <cstdint>

namespace mossling::test {

class PeakMemory {
 public:
  PeakMemory();
  // Bytes above what was resident at the start, at the highest point since.
  std::uint64_t growth() const;

 private:
  std::uint64_t start_ = 0;
};

}  // namespace mossling::test
