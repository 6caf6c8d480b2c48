/*
 * Checks that a scoped fake clock freezes now() until it is moved, forward or backward, and that
 * the system clock returns when the scope ends.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

using namespace std::chrono_literals;

TEST(Clock, FakeTimeHoldsUntilMovedAndEndsWithItsScope) {
  const SystemTime start{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};
  {
    ScopedFakeClock fake(start);
    EXPECT_EQ(now(), start);
    fake.advance(90s);
    EXPECT_EQ(now(), start + 90s);
    fake.set(start - 24h);
    EXPECT_EQ(now(), start - 24h);
  }
  // The system clock again.
  auto drift = now() - std::chrono::system_clock::now();
  // Two separate clock readings differ slightly, so a minute is allowed either way.
  EXPECT_LT(drift < 0s ? -drift : drift, 1min);
  EXPECT_NE(now(), start - 24h);
}

}  // namespace
}  // namespace mossling
