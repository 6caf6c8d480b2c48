#pragma once
// The deterministic reply engine: no model, no network. A reply is derived from
// the message and cut into deltas; the SSE byte layout of one response is built
// here so the HTTP endpoint and the tests share it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_standin {

struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
};

struct ReplyPlan {
  std::string text;                         // the whole reply
  std::vector<std::string> deltas;          // its pieces, in order
  std::optional<std::string> fail_message;  // TIDEWELL_FAKE_FAIL
  std::size_t fail_after = 0;               // deltas sent before the failure
  Usage usage;
};

// TIDEWELL_FAKE_REPLY, else "You said: <input>".
std::string reply_text_for(std::string_view input);
// Pieces of `chars` characters each; a UTF-8 sequence is never cut. Invalid
// bytes count as one character each.
std::vector<std::string> split_utf8(std::string_view text, std::size_t chars);
// Rough token count: one per four bytes, at least one for non-empty text.
std::uint64_t estimate_tokens(std::string_view text);
// The plan for one input, from the knobs.
ReplyPlan plan_reply(std::string_view input);
// After the `sent`-th delta of a reply (HTTP and stdin chat): while
// TIDEWELL_FAKE_HOLD_AFTER_DELTAS is `sent`, the reply waits, re-reading the
// knob, so a test can look at a half-shown reply for as long as it needs and
// then let it go on by changing the knobs file. Never longer than a minute.
void hold_after_delta(std::size_t sent);

enum class SseKind { kPreamble, kDelta, kFailed, kCompleted, kTrailer };

struct SseEvent {
  SseKind kind;
  std::string bytes;  // "event: X\ndata: {json}\n\n" (or "data: [DONE]\n\n")
};

// One "response.output_text.delta" event carrying `text`.
std::string sse_delta_event(std::string_view item_id, std::string_view text);

// The whole event sequence of one response: created, in_progress, item and
// part added, the deltas, then either text/part/item done + completed +
// [DONE], or response.failed after `fail_after` deltas.
std::vector<SseEvent> build_sse_events(const ReplyPlan& plan, std::string_view response_id,
                                       std::string_view item_id);

// A non-streamed response object (request with "stream" not true).
std::string build_response_json(const ReplyPlan& plan, std::string_view response_id,
                                 std::string_view item_id);

}  // namespace tidewell_standin
