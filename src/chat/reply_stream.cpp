#include "chat/reply_stream.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "tidewell-chat";
constexpr std::string_view kEventPrefix = "event: ";
constexpr std::string_view kDataPrefix = "data: ";
constexpr std::size_t kShortestUsefulLine = 7;
constexpr std::size_t kLoggedChars = 50;
// A gateway may stream tiny deltas as fast as it can: logging every line of
// a long reply would write hundreds of megabytes. The first lines show how a
// reply began; after them a sample keeps its progress visible.
constexpr std::uint64_t kLoggedLeadingLines = 100;
constexpr std::uint64_t kLoggedLineInterval = 1000;

std::string_view strip_all(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// A string member, absent, or another type (nullopt then).
std::optional<std::string> optional_string_field(const json& object, std::string_view key,
                                                 bool& wrong_type) {
  auto it = object.find(key);
  if (it == object.end()) return std::string();
  if (!it->is_string()) {
    wrong_type = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

bool logs_stream_line(std::uint64_t n) { return n <= kLoggedLeadingLines || n % kLoggedLineInterval == 0; }

std::string quoted_for_log(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : Utf8Chars(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string delta_text(std::string_view data) {
  Result<json> parsed = parse_json_strict(data, {"delta", "text"});
  if (!parsed || !parsed->is_object()) return std::string(data);
  bool wrong_type = false;
  std::optional<std::string> delta = optional_string_field(*parsed, "delta", wrong_type);
  std::optional<std::string> text = optional_string_field(*parsed, "text", wrong_type);
  if (wrong_type) return std::string(data);
  return !delta->empty() ? *delta : *text;
}

std::string failure_message(std::string_view data) {
  Result<json> parsed = parse_json(data);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return std::string(data);
}

ReplyStream::State ReplyStream::feed(std::string_view piece) {
  if (state_ != State::kReading) return state_;
  // Only the new bytes can hold the next line feed.
  std::size_t scan = pending_.size();
  pending_.append(piece);
  std::size_t start = 0;
  while (state_ == State::kReading) {
    std::size_t nl = pending_.find('\n', scan);
    if (nl == std::string::npos) break;
    std::string_view raw(pending_.data() + start, nl - start);
    // A line is decoded only once it is whole, so a character split across
    // two pieces arrives intact.
    if (is_valid_utf8(raw)) {
      handle_line(trim_unicode_ws(raw));
    } else {
      std::string decoded = utf8_lossy(raw);
      handle_line(trim_unicode_ws(decoded));
    }
    start = nl + 1;
    scan = start;
  }
  pending_.erase(0, start);
  return state_;
}

void ReplyStream::end_of_body() {
  if (state_ != State::kReading) return;
  finish_done("send_tidewell_message: stream ended");
}

void ReplyStream::finish_done(std::string_view closing) {
  log_info(kService, fmt::format("{}, total_deltas={}, total_len={}", closing, delta_count_, delta_bytes_));
  app_.emit("tidewell-done", json(nullptr));
  state_ = State::kDone;
}

void ReplyStream::handle_line(std::string_view line) {
  if (line.size() < kShortestUsefulLine) return;
  if (line.starts_with(kEventPrefix)) {
    event_type_ = std::string(trim_unicode_ws(strip_all(line, kEventPrefix)));
    if (logs_stream_line(++event_lines_))
      log_info(kService, fmt::format("SSE event: type=Some({})", quoted_for_log(*event_type_)));
    return;
  }
  if (line.starts_with(kDataPrefix)) handle_data(trim_unicode_ws(strip_all(line, kDataPrefix)));
  // Comments, "id:", "retry:", and prefixes without their blank mean nothing here.
}

void ReplyStream::handle_data(std::string_view data) {
  if (logs_stream_line(++data_lines_)) {
    log_info(kService, fmt::format("SSE data: len={}, first_50={}", data.size(),
                                   quoted_for_log(take_chars(data, kLoggedChars))));
  }
  if (data == "[DONE]") {
    finish_done("SSE: received [DONE]");
    return;
  }
  if (!event_type_) return;
  const std::string& type = *event_type_;
  if (type == "response.output_text.delta") {
    std::string text = delta_text(data);
    if (text.empty()) return;
    ++delta_count_;
    delta_bytes_ += text.size();
    if (logs_stream_line(delta_count_)) {
      log_info(kService, fmt::format("SSE delta #{}: len={}, first_50={}", delta_count_, text.size(),
                                     quoted_for_log(take_chars(text, kLoggedChars))));
    }
    // Pieces still on their way to the page are joined there: it appends
    // them anyway, and a flood of tiny deltas reaches it as a few events.
    app_.emit_piece("tidewell-delta", text);
  } else if (type == "response.completed") {
    finish_done("SSE: response.completed");
  } else if (type == "response.failed") {
    failure_ = failure_message(data);
    log_error(kService, fmt::format("SSE: response.failed, error={}", failure_));
    app_.emit("tidewell-error", json(failure_));
    state_ = State::kFailed;
  }
}

}  // namespace mossling
