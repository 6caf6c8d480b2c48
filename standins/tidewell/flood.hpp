#pragma once
// A reply of very many tiny deltas at a fixed rate, for load on whatever reads
// the stream (TIDEWELL_FAKE_FLOOD_DELTAS, TIDEWELL_FAKE_FLOOD_PER_SECOND): the
// pieces of the reply taken round and round, made as they go out.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "reply_engine.hpp"

namespace tidewell_standin {

struct Flood {
  std::size_t deltas = 0;
  long long per_second = 0;  // 0: as fast as they can go
};

// The flood the knobs ask for, if any.
std::optional<Flood> flood_knobs();

// The flood's delta `i`: the plan's pieces taken round and round.
std::string_view flood_piece(const ReplyPlan& plan, std::size_t i);

// The whole text the flood's deltas make.
std::string flood_text(const ReplyPlan& plan, const Flood& flood);

// Sends every delta in turn by `send` (false stops), each not before its
// time: the schedule holds however long a send takes. Before each pause
// `flush` sends what was buffered. Answers how many were sent.
std::size_t pace_flood(const Flood& flood, const std::function<bool(std::size_t)>& send,
                       const std::function<bool()>& flush);

}  // namespace tidewell_standin
