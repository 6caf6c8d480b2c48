/*
 * Holds the process's one Timing, built with its defaults on first use.
 */
#include "core/timing.hpp"

namespace mossling {

Timing& timing() {
  static Timing instance;
  return instance;
}

}  // namespace mossling
