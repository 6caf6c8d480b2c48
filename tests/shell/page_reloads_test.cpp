// How often the page comes back after its web process died: at most 3
// reloads within 60 s, counted against the times given (no clock is waited on).
#include "shell/page_reloads.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace mossling {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloads::Clock;

struct ReloadCase {
  const char* name;
  // When the web process died, from the first death.
  std::vector<Clock::duration> deaths;
  // Whether the page was loaded again after each.
  std::vector<bool> reloaded;
};

TEST(PageReloads, AtMostThreeWithinSixtySeconds) {
  const ReloadCase cases[] = {
      {"three at once", {0s, 1s, 2s}, {true, true, true}},
      {"the fourth within the minute is refused", {0s, 1s, 2s, 3s}, {true, true, true, false}},
      {"refusals go on while three are within the minute",
       {0s, 1s, 2s, 30s, 59s},
       {true, true, true, false, false}},
      {"once the first is a minute old there is room for one", {0s, 1s, 2s, 60s, 60s}, {true, true, true, true, false}},
      {"a refusal is not counted", {0s, 10s, 20s, 30s, 61s, 71s, 80s}, {true, true, true, false, true, true, true}},
      {"deaths a minute apart reload every time", {0s, 60s, 120s, 180s, 240s}, {true, true, true, true, true}},
  };
  for (const ReloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageReloads reloads;
    const Clock::time_point start = Clock::now();
    std::vector<bool> reloaded;
    for (Clock::duration at : c.deaths) reloaded.push_back(reloads.take(start + at));
    EXPECT_EQ(reloaded, c.reloaded);
  }
}

}  // namespace
}  // namespace mossling
