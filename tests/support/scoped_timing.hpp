#pragma once
// A behaviour test's scaled-down wait, put back when the test ends.
#include "core/timing.hpp"

namespace mossling::test {

// Sets one Timing field for the life of the object.
template <class T>
class ScopedTiming {
 public:
  ScopedTiming(T Timing::*field, T value) : field_(field), saved_(timing().*field) { timing().*field = value; }
  ~ScopedTiming() { timing().*field_ = saved_; }
  ScopedTiming(const ScopedTiming&) = delete;
  ScopedTiming& operator=(const ScopedTiming&) = delete;

 private:
  T Timing::*field_;
  T saved_;
};

}  // namespace mossling::test
