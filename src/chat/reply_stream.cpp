#include "chat/reply_stream.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/log_sample.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

constexpr std::string_view kService = "tidewell-chat";
constexpr std::string_view kEventPrefix = "event: ";
constexpr std::string_view kDataPrefix = "data: ";
constexpr std::size_t kShortestUsefulLine = 7;
constexpr std::size_t kLoggedChars = 50;
constexpr std::string_view kDeltaEvent = "response.output_text.delta";
constexpr std::string_view kCompletedEvent = "response.completed";
constexpr std::string_view kFailedEvent = "response.failed";
// Of a line passed over, what is kept to tell what it was.
constexpr std::size_t kLongLineHead = 256;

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

// Reads the members of one flat object for plain_delta_text, keeping the texts
// of `delta` and `text`; false at the first thing outside that narrow shape.
class PlainObjectReader {
 public:
  explicit PlainObjectReader(std::string_view data) : data_(data) {}

  bool read_members(std::optional<std::string_view>& delta, std::optional<std::string_view>& text) {
    at_ = 1;  // past "{"
    skip_space();
    if (!take('}')) {
      do {
        skip_space();
        std::optional<std::string_view> key = read_text();
        skip_space();
        if (!key || !take(':')) return false;
        skip_space();
        std::optional<std::string_view>* kept = *key == "delta" ? &delta : *key == "text" ? &text : nullptr;
        // Given twice, or not a text: the strict parser's answer is the whole data.
        if (kept != nullptr && (kept->has_value() || peek() != '"')) return false;
        if (peek() == '"') {
          std::optional<std::string_view> value = read_text();
          if (!value) return false;
          if (kept != nullptr) *kept = value;
        } else if (!read_word_or_number()) {
          return false;
        }
        skip_space();
      } while (take(','));
      if (!take('}')) return false;
    }
    skip_space();
    // Texts were taken byte by byte: only a line of valid UTF-8 is JSON.
    return at_ == data_.size() && (!non_ascii_ || is_valid_utf8(data_));
  }

 private:
  char peek() const { return at_ < data_.size() ? data_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (at_ < data_.size() && is_json_space(data_[at_])) ++at_;
  }

  // The inside of a text without escapes or control characters.
  std::optional<std::string_view> read_text() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < data_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(data_[at_]);
      if (c == '"') return data_.substr(start, at_++ - start);
      if (c == '\\' || c < 0x20) return std::nullopt;
      non_ascii_ = non_ascii_ || c >= 0x80;
    }
    return std::nullopt;
  }

  // true, false, null, or a whole number that fits 64 bits however it is read.
  // A fraction, an exponent or a leading zero ends the shape where it stands:
  // what follows is no "," or "}".
  bool read_word_or_number() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (data_.substr(at_).starts_with(word)) {
        at_ += word.size();
        return true;
      }
    }
    take('-');
    const std::size_t first = at_;
    while (at_ < data_.size() && data_[at_] >= '0' && data_[at_] <= '9') ++at_;
    const std::size_t digits = at_ - first;
    return digits >= 1 && digits <= 18 && (data_[first] != '0' || digits == 1);
  }

  std::string_view data_;
  std::size_t at_ = 0;
  bool non_ascii_ = false;
};

// delta_text's text: within `data` when it is read in place, else in `held`.
std::string_view delta_text_in(std::string_view data, std::string& held) {
  if (std::optional<std::string_view> plain = plain_delta_text(data)) return *plain;
  held = parsed_delta_text(data);
  return held;
}

}  // namespace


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

std::string parsed_delta_text(std::string_view data) {
  Result<json> parsed = parse_json_strict(data, {"delta", "text"});
  if (!parsed || !parsed->is_object()) return std::string(data);
  bool wrong_type = false;
  std::optional<std::string> delta = optional_string_field(*parsed, "delta", wrong_type);
  std::optional<std::string> text = optional_string_field(*parsed, "text", wrong_type);
  if (wrong_type) return std::string(data);
  return !delta->empty() ? *delta : *text;
}

std::optional<std::string_view> plain_delta_text(std::string_view data) {
  if (data.size() > JsonLimits{}.max_bytes || !data.starts_with('{')) return std::nullopt;
  PlainObjectReader reader(data);
  std::optional<std::string_view> delta, text;
  if (!reader.read_members(delta, text)) return std::nullopt;
  if (delta && !delta->empty()) return delta;
  return text.value_or(std::string_view());
}

std::string delta_text(std::string_view data) {
  std::string held;
  return std::string(delta_text_in(data, held));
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
  if (passing_over_) {
    const std::size_t nl = piece.find('\n');
    long_line_bytes_ += std::min(nl, piece.size());
    if (nl == std::string_view::npos) return state_;
    passing_over_ = false;
    end_long_line();
    piece.remove_prefix(nl + 1);
    if (state_ != State::kReading) return state_;
  }
  const std::size_t before = pending_.size();
  pending_.append(piece);
  handle_lines(before);
  if (state_ == State::kReading && pending_.size() > longest_held_line_ && takes_long_line(pending_)) {
    long_line_bytes_ = pending_.size();
    passing_over_ = true;
    std::string().swap(pending_);
  }
  return state_;
}

void ReplyStream::handle_lines(std::size_t scan) {
  std::size_t start = 0;
  while (state_ == State::kReading) {
    const std::size_t nl = pending_.find('\n', scan);
    if (nl == std::string::npos) break;
    std::string_view raw(pending_.data() + start, nl - start);
    start = nl + 1;
    scan = start;
    // A long line that came whole is read as one that did not.
    if (raw.size() > longest_held_line_) {
      if (!takes_long_line(raw)) break;
      long_line_bytes_ = raw.size();
      end_long_line();
      continue;
    }
    // A line is decoded only once it is whole, so a character split across
    // two pieces arrives intact.
    if (is_valid_utf8(raw)) {
      handle_line(trim_unicode_ws(raw));
    } else {
      std::string decoded = utf8_lossy(raw);
      handle_line(trim_unicode_ws(decoded));
    }
  }
  pending_.erase(0, start);
}

bool ReplyStream::takes_long_line(std::string_view first_bytes) {
  std::string head = utf8_lossy(first_bytes.substr(0, kLongLineHead));
  const std::string_view line = trim_unicode_ws(head);
  if (line.starts_with(kDataPrefix) && (event_type_ == kDeltaEvent || event_type_ == kFailedEvent)) {
    state_ = State::kBroken;
    return false;
  }
  long_line_head_ = std::move(head);
  return true;
}

void ReplyStream::end_long_line() {
  const std::string head = std::exchange(long_line_head_, std::string());
  std::string_view line = trim_unicode_ws(head);
  if (line.starts_with(kEventPrefix)) {
    // A name of that length names no event this reads: the data lines under
    // it are passed over as those of any other event.
    handle_line(line);
    return;
  }
  if (!line.starts_with(kDataPrefix)) return;
  const std::string_view data = trim_unicode_ws(strip_all(line, kDataPrefix));
  if (logs_sampled_item(++data_lines_)) {
    const std::uint64_t length = long_line_bytes_ - static_cast<std::uint64_t>(data.data() - head.data());
    log_info(kService, fmt::format("SSE data: len={}, first_50={}", length, quoted_for_log(take_chars(data, kLoggedChars))));
  }
  if (event_type_ == kCompletedEvent) finish_done("SSE: response.completed");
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
    // Most event lines name the type the last one named: the text is kept in place.
    if (!event_type_) event_type_.emplace();
    event_type_->assign(trim_unicode_ws(strip_all(line, kEventPrefix)));
    if (logs_sampled_item(++event_lines_))
      log_info(kService, fmt::format("SSE event: type=Some({})", quoted_for_log(*event_type_)));
    return;
  }
  if (line.starts_with(kDataPrefix)) handle_data(trim_unicode_ws(strip_all(line, kDataPrefix)));
  // Comments, "id:", "retry:", and prefixes without their blank mean nothing here.
}

void ReplyStream::handle_data(std::string_view data) {
  if (logs_sampled_item(++data_lines_)) {
    log_info(kService, fmt::format("SSE data: len={}, first_50={}", data.size(),
                                   quoted_for_log(take_chars(data, kLoggedChars))));
  }
  if (data == "[DONE]") {
    finish_done("SSE: received [DONE]");
    return;
  }
  if (!event_type_) return;
  const std::string& type = *event_type_;
  if (type == kDeltaEvent) {
    std::string held;
    const std::string_view text = delta_text_in(data, held);
    if (text.empty()) return;
    ++delta_count_;
    delta_bytes_ += text.size();
    if (logs_sampled_item(delta_count_)) {
      log_info(kService, fmt::format("SSE delta #{}: len={}, first_50={}", delta_count_, text.size(),
                                     quoted_for_log(take_chars(text, kLoggedChars))));
    }
    // Pieces still on their way to the page are joined there: it appends
    // them anyway, and a flood of tiny deltas reaches it as a few events.
    app_.emit_piece("tidewell-delta", text);
  } else if (type == kCompletedEvent) {
    finish_done("SSE: response.completed");
  } else if (type == kFailedEvent) {
    failure_ = failure_message(data);
    log_error(kService, fmt::format("SSE: response.failed, error={}", failure_));
    app_.emit("tidewell-error", json(failure_));
    state_ = State::kFailed;
  }
}

}  // namespace mossling
