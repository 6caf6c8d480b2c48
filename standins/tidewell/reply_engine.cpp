/*
 * Turns an input text into a reply and renders that reply either as a sequence of server-sent
 * events or as one JSON object. plan_reply settles everything that depends on the knobs first: the
 * text, its pieces, a possible failure point and the token counts. build_sse_events and
 * build_response_json then work from the plan and the ids alone, so equal arguments give equal
 * bytes. hold_after_delta stands apart: the sender calls it between deltas to pause a reply under
 * way.
 */
#include "reply_engine.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "knobs.hpp"

namespace tidewell_standin {

using ojson = nlohmann::ordered_json;

namespace {

// Gives the sequence length that a lead byte announces. A stray continuation byte (0x80 to 0xBF)
// or a byte from 0xF8 up matches no pattern and counts as length 1, so scanning still moves on.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Returns the index just past the character at `pos`, which must be below text.size(). For the
// bytes E2 82 41 the lead announces three, but 41 is no continuation byte, so the result is pos +
// 2 and the letter A starts the next character.
std::size_t next_char(std::string_view text, std::size_t pos) {
  std::size_t len = utf8_length(static_cast<unsigned char>(text[pos]));
  std::size_t end = pos + 1;
  // Take only real continuation bytes, so a broken sequence cannot swallow text.
  while (end < pos + len && end < text.size() &&
         (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    ++end;
  }
  return end;
}

std::string dump(const ojson& j) {
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string event(std::string_view type, const ojson& data) {
  std::string out = "event: ";
  out += type;
  out += "\ndata: ";
  // The JSON is dumped without indentation and escapes newlines inside strings, so the payload
  // stays on one data line. A raw newline there would break the event's framing, since a blank
  // line ends an event.
  out += dump(data);
  out += "\n\n";
  return out;
}

ojson message_item(std::string_view item_id, std::string_view status, const std::string* text) {
  ojson content = ojson::array();
  if (text != nullptr) content.push_back({{"type", "output_text"}, {"text", *text}, {"annotations", ojson::array()}});
  return {{"id", item_id}, {"type", "message"}, {"role", "assistant"}, {"status", status}, {"content", content}};
}

ojson response_object(std::string_view id, std::string_view status, const ojson& output) {
  return {{"id", id}, {"object", "response"}, {"status", status}, {"model", "tidewell"}, {"output", output}};
}

ojson usage_json(const Usage& u) {
  return {{"input_tokens", u.input_tokens},
          {"output_tokens", u.output_tokens},
          {"total_tokens", u.input_tokens + u.output_tokens}};
}

ojson text_event(std::string_view type, std::string_view item_id) {
  return {{"type", type}, {"item_id", item_id}, {"output_index", 0}, {"content_index", 0}};
}

}  // namespace

std::string reply_text_for(std::string_view input) {
  if (auto r = knob("TIDEWELL_FAKE_REPLY")) return unescape_knob(*r);
  return "You said: " + std::string(input);
}

std::vector<std::string> split_utf8(std::string_view text, std::size_t chars) {
  // With zero characters per piece the inner loop would never advance `pos`, and the outer loop
  // would not end.
  if (chars == 0) chars = 1;
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) pos = next_char(text, pos);
    out.emplace_back(text.substr(start, pos - start));
  }
  return out;
}

std::uint64_t estimate_tokens(std::string_view text) {
  // Rounds up: 12 bytes give 3 tokens, 13 give 4. Bytes are counted, not characters.
  return text.empty() ? 0 : (text.size() + 3) / 4;
}

ReplyPlan plan_reply(std::string_view input) {
  ReplyPlan plan;
  plan.text = reply_text_for(input);
  auto chars = knob_int("TIDEWELL_FAKE_DELTA_CHARS", 4);
  // A zero or negative setting falls back to 4 characters. With no knobs set, input "hi" gives
  // "You said: hi", cut into "You ", "said" and ": hi".
  plan.deltas = split_utf8(plan.text, chars > 0 ? static_cast<std::size_t>(chars) : 4);
  if (auto f = knob("TIDEWELL_FAKE_FAIL")) {
    plan.fail_message = *f;
    auto k = knob_int("TIDEWELL_FAKE_FAIL_AFTER_DELTAS", 1);
    // Clamps the failure point to the deltas that exist, because build_sse_events indexes `deltas`
    // up to it. With three deltas, a setting of -2 gives 0, 1 gives 1 and 9 gives 3.
    plan.fail_after = std::min<std::size_t>(k < 0 ? 0 : static_cast<std::size_t>(k), plan.deltas.size());
  }
  plan.usage = {estimate_tokens(input), estimate_tokens(plan.text)};
  return plan;
}

void hold_after_delta(std::size_t sent) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The default of -1 matches no count of sent deltas, so an unset knob means no wait. The knob is
  // read again about every 20 ms, and the steady clock keeps the one-minute limit independent of
  // changes to the system time.
  while (knob_int("TIDEWELL_FAKE_HOLD_AFTER_DELTAS", -1) == static_cast<long long>(sent) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string sse_delta_event(std::string_view item_id, std::string_view text) {
  ojson d = text_event("response.output_text.delta", item_id);
  d["delta"] = text;
  return event("response.output_text.delta", d);
}

std::vector<SseEvent> build_sse_events(const ReplyPlan& plan, std::string_view response_id,
                                       std::string_view item_id) {
  std::vector<SseEvent> out;
  // The kind stored with each event drives the sender: stream_events counts kDelta events for its
  // pauses and aborts, and lets preamble events through even when the abort count is zero.
  auto pre = [&](std::string_view type, ojson data) { out.push_back({SseKind::kPreamble, event(type, data)}); };
  ojson started = response_object(response_id, "in_progress", ojson::array());
  pre("response.created", {{"type", "response.created"}, {"response", started}});
  pre("response.in_progress", {{"type", "response.in_progress"}, {"response", started}});
  pre("response.output_item.added", {{"type", "response.output_item.added"}, {"output_index", 0},
                                     {"item", message_item(item_id, "in_progress", nullptr)}});
  ojson part_added = text_event("response.content_part.added", item_id);
  part_added["part"] = {{"type", "output_text"}, {"text", ""}, {"annotations", ojson::array()}};
  pre("response.content_part.added", part_added);

  // A failing plan sends only its first `fail_after` deltas; the others are dropped, not delayed.
  std::size_t limit = plan.fail_message ? plan.fail_after : plan.deltas.size();
  for (std::size_t i = 0; i < limit; ++i) out.push_back({SseKind::kDelta, sse_delta_event(item_id, plan.deltas[i])});

  if (plan.fail_message) {
    ojson failed = response_object(response_id, "failed", ojson::array());
    failed["error"] = {{"code", "server_error"}, {"message", *plan.fail_message}};
    ojson data = {{"type", "response.failed"}, {"error", {{"message", *plan.fail_message}}}, {"response", failed}};
    // The failure ends the sequence here: no done events, no usage and no [DONE] marker follow it.
    out.push_back({SseKind::kFailed, event("response.failed", data)});
    return out;
  }

  auto post = [&](std::string_view type, ojson data) { out.push_back({SseKind::kTrailer, event(type, data)}); };
  ojson text_done = text_event("response.output_text.done", item_id);
  // The done events repeat the whole text, so a client can take the final reply from them without
  // joining the deltas.
  text_done["text"] = plan.text;
  post("response.output_text.done", text_done);
  ojson part_done = text_event("response.content_part.done", item_id);
  part_done["part"] = {{"type", "output_text"}, {"text", plan.text}, {"annotations", ojson::array()}};
  post("response.content_part.done", part_done);
  ojson item = message_item(item_id, "completed", &plan.text);
  post("response.output_item.done", {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
  ojson done = response_object(response_id, "completed", ojson::array({item}));
  done["usage"] = usage_json(plan.usage);
  // This event has its own kind because the sender treats its last byte as the end of the reply. A
  // client that leaves after reading it still counts as served, although [DONE] follows.
  out.push_back({SseKind::kCompleted, event("response.completed", {{"type", "response.completed"}, {"response", done}})});
  out.push_back({SseKind::kTrailer, "data: [DONE]\n\n"});
  return out;
}

std::string build_response_json(const ReplyPlan& plan, std::string_view response_id,
                                 std::string_view item_id) {
  // Without streaming there are no partial deltas, so `fail_after` plays no part: the failed
  // response has an empty output and carries only the error.
  if (plan.fail_message) {
    ojson failed = response_object(response_id, "failed", ojson::array());
    failed["error"] = {{"code", "server_error"}, {"message", *plan.fail_message}};
    return dump(failed);
  }
  ojson done = response_object(response_id, "completed", ojson::array({message_item(item_id, "completed", &plan.text)}));
  done["usage"] = usage_json(plan.usage);
  return dump(done);
}

}  // namespace tidewell_standin
