/*
 * A table of raw event-stream bodies, each paired with the text pieces and the failure expected
 * from it. Between them the cases fix the reading rules: an event name stays in force over blank
 * lines until the next event line, data counts according to that name, and the stream ends at
 * [DONE] or at data under a completed or failed event. Lines are read with either LF or CRLF ends.
 */
#pragma once
// Event-stream bodies and what the chat must make of them; shared by the
// reply stream's own suite (every split point) and the streamed-chat suite
// (through a real HTTP exchange).
#include <optional>
#include <string>
#include <vector>

namespace mossling::test {

struct SseCase {
  const char* name;
  // Whether the body ends in a line break matters: an unfinished last line is dropped, so adding
  // one would change the expected deltas.
  std::string body;
  std::vector<std::string> deltas;       // tidewell-delta payloads, in order
  std::optional<std::string> failure;    // tidewell-error payload and rejection text
};

// The list is built on the first call and shared after that, so the returned reference stays
// valid. In delta_variants, an empty delta falls back to "text", while {"other":1} yields nothing.
// Data that isn't a single JSON object, a null delta, or a repeated top-level "delta" or "text"
// key passes through as raw text; a repeated "meta" or nested key does no harm. A failure takes
// error.message when there is one and the raw data otherwise, and the deltas before it are kept.
inline const std::vector<SseCase>& sse_cases() {
  static const std::vector<SseCase> cases = {
      {"two_deltas_then_completed",
       "event: response.output_text.delta\ndata: {\"delta\":\"abc\"}\n\n"
       "data: {\"delta\":\"de\"}\n\nevent: response.completed\ndata: {}\n\n",
       {"abc", "de"}, std::nullopt},
      {"crlf_line_ends",
       "event: response.output_text.delta\r\ndata: {\"delta\":\"abc\"}\r\n\r\n"
       "data: {\"delta\":\"de\"}\r\n\r\nevent: response.completed\r\ndata: {}\r\n\r\n",
       {"abc", "de"}, std::nullopt},
      {"multibyte_text",
       "event: response.output_text.delta\ndata: {\"delta\":\"Grüße 🙂 日本\"}\n\ndata: [DONE]\n",
       {"Grüße 🙂 日本"}, std::nullopt},
      {"done_before_any_event", "data: [DONE]\nevent: response.output_text.delta\ndata: late!\n",
       {}, std::nullopt},
      {"data_prefix_twice_before_done", "data: data: [DONE]\n", {}, std::nullopt},
      {"data_before_any_event_is_ignored",
       "data: {\"delta\":\"early\"}\nevent: response.output_text.delta\ndata: {\"delta\":\"yes\"}\n",
       {"yes"}, std::nullopt},
      {"prefixes_without_blank_are_ignored",
       "event:response.output_text.delta\ndata: {\"delta\":\"no\"}\n"
       "event: response.output_text.delta\ndata:{\"delta\":\"no\"}\ndata: {\"delta\":\"ok\"}\n",
       {"ok"}, std::nullopt},
      {"repeated_event_prefix_and_padding",
       "event: event:   response.output_text.delta  \ndata: {\"delta\":\"x1\"}\n",
       {"x1"}, std::nullopt},
      {"delta_variants",
       "event: response.output_text.delta\n"
       "data: plain words\n"
       "data: {\"delta\":\"\",\"text\":\"from text\"}\n"
       "data: {\"delta\":null}\n"
       "data: {\"other\":1}\n"
       "data: {\"delta\":\"a\",\"delta\":\"b\"}\n"
       "data: {\"text\":\"t\",\"text\":\"u\"}\n"
       "data: {\"delta\":\"kept\",\"meta\":1,\"meta\":2}\n"
       "data: {\"delta\":\"nested\",\"x\":{\"delta\":1,\"delta\":2}}\n"
       "data: [\"array\"]\n"
       "data: {\"delta\":\"a\"} trailing\n"
       "data:   {\"delta\":\"padded\"}   \n",
       {"plain words", "from text", "{\"delta\":null}", "{\"delta\":\"a\",\"delta\":\"b\"}",
        "{\"text\":\"t\",\"text\":\"u\"}", "kept", "nested", "[\"array\"]", "{\"delta\":\"a\"} trailing", "padded"},
       std::nullopt},
      {"failed_with_message",
       "event: response.output_text.delta\ndata: {\"delta\":\"par\"}\n"
       "event: response.failed\ndata: {\"type\":\"response.failed\",\"error\":{\"message\":\"model overloaded\"}}\n"
       "event: response.output_text.delta\ndata: {\"delta\":\"never\"}\n",
       {"par"}, "model overloaded"},
      {"failed_without_message", "event: response.failed\ndata: no json here\n", {},
       "no json here"},
      {"completed_type_waits_for_data",
       "event: response.completed\nevent: response.output_text.delta\ndata: {\"delta\":\"still\"}\n",
       {"still"}, std::nullopt},
      {"trailing_partial_line_is_dropped",
       "event: response.output_text.delta\ndata: {\"delta\":\"kept\"}\ndata: {\"delta\":\"lost\"}",
       {"kept"}, std::nullopt},
      {"short_and_unknown_lines",
       ": comment line\nid: 7\nretry: 100\nevent: x\ndata: x\nevent: response.output_text.delta\n"
       "data: 1234\ndata:\n",
       {"1234"}, std::nullopt},
  };
  return cases;
}

}  // namespace mossling::test
