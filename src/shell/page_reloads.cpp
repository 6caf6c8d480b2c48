/*
 * Limits page reloads with a sliding window; one exactly 60 seconds old no longer counts.
 */
#include "shell/page_reloads.hpp"

namespace mossling {

bool PageReloads::take(Clock::time_point now) {
  std::erase_if(recent_, [&](Clock::time_point t) { return now - t >= kWindow; });
  if (recent_.size() >= kMax) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace mossling
