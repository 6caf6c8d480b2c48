#pragma once
// How often the page is loaded again after its web process died: a page whose
// web process keeps dying (a page that crashes it at once, a flood that
// keeps meeting the memory limit) would otherwise be reloaded without end.
#include <chrono>
#include <cstddef>
#include <vector>

namespace mossling {

class PageReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMax = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Whether the page may be loaded again at `now`: fewer than kMax reloads
  // within the kWindow before it. A reload allowed is counted; one refused
  // is not.
  bool take(Clock::time_point now);

 private:
  // The reloads within the window, latest last.
  std::vector<Clock::time_point> recent_;
};

}  // namespace mossling
