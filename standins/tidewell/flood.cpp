/*
 * Turns two knobs and a reply plan into a long run of small deltas sent on a timetable.
 * flood_knobs decides whether there is a flood, flood_piece picks the text of each delta, and
 * flood_text joins the same pieces into the full text. pace_flood handles indexes alone, leaving
 * the sending to its callbacks.
 */
#include "flood.hpp"

#include <chrono>
#include <thread>

#include "knobs.hpp"

namespace tidewell_standin {

std::optional<Flood> flood_knobs() {
  const long long deltas = knob_int("TIDEWELL_FAKE_FLOOD_DELTAS", 0);
  if (deltas <= 0) return std::nullopt;
  // A negative rate becomes 0, which pace_flood treats as no pacing.
  return Flood{static_cast<std::size_t>(deltas), std::max(0LL, knob_int("TIDEWELL_FAKE_FLOOD_PER_SECOND", 0))};
}

std::string_view flood_piece(const ReplyPlan& plan, std::size_t i) {
  if (plan.deltas.empty()) return {};
  // With three pieces, delta 4 is piece 1.
  return plan.deltas[i % plan.deltas.size()];
}

std::string flood_text(const ReplyPlan& plan, const Flood& flood) {
  std::string text;
  for (std::size_t i = 0; i < flood.deltas; ++i) text += flood_piece(plan, i);
  return text;
}

std::size_t pace_flood(const Flood& flood, const std::function<bool(std::size_t)>& send,
                       const std::function<bool()>& flush) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < flood.deltas; ++i) {
    if (!send(i)) return i;
    if (flood.per_second <= 0) continue;
    // Counted from the start, not from the last send, so delays do not add up: at 5000 per second,
    // delta 9 is due 2 ms after the start.
    const auto due = start + std::chrono::nanoseconds(static_cast<long long>((i + 1) * (1e9 / flood.per_second)));
    // Pauses shorter than a millisecond are left to pile up into one.
    if (due - Clock::now() < std::chrono::milliseconds(1)) continue;
    // Delta i has already gone through `send`, hence i + 1 here but i above.
    if (!flush()) return i + 1;
    std::this_thread::sleep_until(due);
  }
  flush();
  return flood.deltas;
}

}  // namespace tidewell_standin
