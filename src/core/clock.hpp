#pragma once
// "Now" for code whose behaviour depends on the calendar (log retention, usage
// days, activity windows, tails). Production reads the system clock; tests fix
// or move time with ScopedFakeClock.
#include <chrono>

namespace mossling {

using SystemTime = std::chrono::system_clock::time_point;

// The current time: the system clock, or the fake one while a ScopedFakeClock
// lives.
SystemTime now();

// Replaces the process-wide clock for its lifetime. One at a time.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(SystemTime start);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void set(SystemTime t);
  void advance(std::chrono::system_clock::duration d);
};

}  // namespace mossling
