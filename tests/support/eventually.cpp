/*
 * Tests the condition before the clock, so it runs at least once even with a zero limit, and
 * sleeps 10 ms between tries.
 */
#include "support/eventually.hpp"

#include <thread>

namespace mossling::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace mossling::test
