/*
 * Answers the current time from the system clock, or from an atomic tick count while a fake clock
 * is set.
 */
#include "core/clock.hpp"

#include <atomic>

namespace mossling {
namespace {
std::atomic<bool> g_fake{false};
std::atomic<SystemTime::rep> g_fake_ticks{0};
}  // namespace

SystemTime now() {
  if (g_fake.load(std::memory_order_acquire))
    return SystemTime(SystemTime::duration(g_fake_ticks.load(std::memory_order_acquire)));
  return std::chrono::system_clock::now();
}

ScopedFakeClock::ScopedFakeClock(SystemTime start) {
  set(start);
  // Switched on after the ticks are stored: a reader that sees the flag through its acquire load
  // also sees the start time.
  g_fake.store(true, std::memory_order_release);
}

ScopedFakeClock::~ScopedFakeClock() { g_fake.store(false, std::memory_order_release); }

void ScopedFakeClock::set(SystemTime t) {
  g_fake_ticks.store(t.time_since_epoch().count(), std::memory_order_release);
}

void ScopedFakeClock::advance(std::chrono::system_clock::duration d) {
  g_fake_ticks.fetch_add(d.count(), std::memory_order_acq_rel);
}

}  // namespace mossling
