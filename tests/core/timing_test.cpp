#include "core/timing.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

using namespace std::chrono_literals;

// The real waits of the program; a change here is a change of behaviour.
TEST(Timing, DefaultsArePinned) {
  Timing t;
  EXPECT_EQ(t.child_pipe_grace, 2000ms);
  EXPECT_EQ(t.pool_idle_keepalive, 10000ms);
}

}  // namespace
}  // namespace mossling
