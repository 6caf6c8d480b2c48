/*
 * Tells scans which vector form to use: the lower of what the processor supports, probed once, and
 * a process-wide cap that may change at any time.
 */
#include "core/vector_width.hpp"

#include <algorithm>
#include <atomic>

namespace mossling {
namespace {

VectorWidth widest_present() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // it may be asked before the features are read at start-up
  // Lacking any one of the four falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2"))
    return VectorWidth::avx512;
  if (__builtin_cpu_supports("avx2")) return VectorWidth::avx2;
#endif
  return VectorWidth::basic;
}

VectorWidth present() {
  static const VectorWidth widest = widest_present();
  return widest;
}

std::atomic<int> g_most{static_cast<int>(VectorWidth::avx512)};

}  // namespace

VectorWidth vector_width() {
  // Relies on the enum's values rising with width; a cap above the processor's own width changes
  // nothing.
  return static_cast<VectorWidth>(
      std::min(static_cast<int>(present()), g_most.load(std::memory_order_relaxed)));
}

void narrow_vector_width(VectorWidth most) { g_most.store(static_cast<int>(most), std::memory_order_relaxed); }

}  // namespace mossling
