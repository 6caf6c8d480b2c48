#pragma once
// Lines of a kind that may come without end (each line of a gateway's log,
// each line a script prints) are logged as a sample: the first 100 show how
// it began, then every 1,000th keeps its progress visible, and a total at its
// end says how many there were. One line per item would let whatever sends
// them fill the disk with our log.
#include <cstdint>

namespace mossling {

inline constexpr std::uint64_t kLoggedLeadingItems = 100;
inline constexpr std::uint64_t kLoggedItemInterval = 1000;

// Whether the n-th item (counted from 1) is logged.
constexpr bool logs_sampled_item(std::uint64_t n) {
  return n <= kLoggedLeadingItems || n % kLoggedItemInterval == 0;
}

}  // namespace mossling
