#pragma once
// Reading a transcript's lines for a rule, as every reader of transcripts
// does (the chat history, the session list, the debug record's count, the
// usage summary): a line is parsed where it lies in the read buffer, and a
// line too long to hold (a tool's whole output, a large image) is parsed as
// it is read, its long texts kept as places in the file until a rule asks for
// one. So a transcript costs about what reading it does, whatever its lines.
//
// A line longer than any JSON from outside may be (64 MiB) is shown by no
// reader: it is still parsed as it is read, to its end, so that each reader
// takes it for what its keys say wherever they lie (a role after the
// content), through its rule's too_long. Only a line that the streamed
// parser cannot take (not JSON, or beyond its bounds) is taken as its head
// shows it (TranscriptScan::kHeadBytes).
// Internal to src/chat: it brings simdjson (line_parser.hpp).
//
//   struct Rule {
//     template <class V> std::optional<T> operator()(const V& line) const;   // a line that is an object
//     std::optional<T> too_long(const StreamedValue& head, std::uint64_t bytes) const;
//   };
//   TranscriptScan scan;
//   scan.forward(fd, Rule{}, [&](T found) { use(found); return true; /* false: stop */ });
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chat/line_parser.hpp"
#include "chat/padded_line_reader.hpp"
#include "core/json.hpp"
#include "core/reverse_line_reader.hpp"

namespace mossling {

// Hands a long line on, telling whether it went past what JSON from outside
// may be.
class BoundedLineSink final : public LineSink {
 public:
  BoundedLineSink(LineSink* to, std::uint64_t limit) : to_(to), limit_(limit) {}
  void begin(std::uint64_t offset) override {
    offset_ = offset;
    fed_ = 0;
    to_->begin(offset);
  }
  void feed(std::string_view bytes) override {
    fed_ += bytes.size();
    to_->feed(bytes);
  }
  bool over() const { return fed_ > limit_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t size() const { return fed_; }

 private:
  LineSink* to_;
  std::uint64_t limit_;
  std::uint64_t offset_ = 0;
  std::uint64_t fed_ = 0;
};

class TranscriptScan {
 public:
  // A longer line is no reader's to show: the tree parser refuses it, and
  // the rules see it through too_long.
  static constexpr std::uint64_t kLongestLine = JsonLimits{}.max_bytes;
  // How much of such a line is looked at when the streamed parser cannot
  // take it. A gateway writes a message line's type, time and role before
  // its content, and this holds them with room to spare.
  static constexpr std::size_t kHeadBytes = 64 * 1024;

  explicit TranscriptScan(LineParse mode = LineParse::partial)
      : parser_(mode),
        sink_(parser_.long_lines(), kLongestLine),
        lines_(LineParser::kPadding, LineParser::kHoldLimit, &sink_) {}

  // For a rule that takes every text whole (the chat history): a long line
  // that may be shown has its texts unescaped as it is read, not read again.
  void keep_long_texts() { parser_.keep_long_texts(kLongestLine); }

  // rule(root) for each line that is a JSON object, rule.too_long(head,
  // bytes) for each line over kLongestLine whose head begins one (and nothing
  // for the others); visit(result) for each result until it answers false.
  template <class Rule, class Visit>
  void forward(int fd, const Rule& rule, Visit visit) {
    lines_.start(fd);
    parser_.start_file(fd);
    for (std::string_view raw; lines_.next(raw);) {
      decltype(rule.too_long(head_.root(), 0)) found;
      if (!lines_.streamed()) {
        found = parser_.parse(raw, rule);
      } else if (!sink_.over()) {
        found = parser_.parse_streamed(rule);
      } else {
        found = too_long_streamed(fd, sink_.offset(), sink_.size(), rule);
      }
      if (found && !visit(std::move(*found))) return;
    }
  }

  // The same from the last line to the first.
  template <class Rule, class Visit>
  void backward(int fd, const Rule& rule, Visit visit) {
    ReverseLineReader lines(fd, kBackwardBlock, LineParser::kHoldLimit);
    parser_.start_file(fd);
    for (std::string raw; lines.next(raw);) {
      decltype(rule.too_long(head_.root(), 0)) found;
      if (lines.held()) {
        raw.append(LineParser::kPadding, ' ');
        found = parser_.parse(std::string_view(raw).substr(0, raw.size() - LineParser::kPadding), rule);
      } else if (stream_placed_line(fd, lines.offset(), lines.size())) {
        if (lines.size() > kLongestLine) {
          found = too_long_streamed(fd, lines.offset(), lines.size(), rule);
        } else {
          found = parser_.parse_streamed(rule);
        }
      }
      if (found && !visit(std::move(*found))) return;
    }
  }

 private:
  static constexpr std::size_t kBackwardBlock = 64 * 1024;
  static constexpr std::size_t kStreamBlock = 1 << 20;

  // Reads [offset, offset + size) into block_, or its first `size` bytes; what
  // was read.
  std::size_t read_placed(int fd, std::uint64_t offset, std::size_t size) {
    block_.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, block_.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  // Hands the line at [offset, offset + size) to the streamed parser.
  bool stream_placed_line(int fd, std::uint64_t offset, std::uint64_t size) {
    LineSink* sink = parser_.long_lines();
    sink->begin(offset);
    for (std::uint64_t done = 0; done < size;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBlock, size - done));
      const std::size_t got = read_placed(fd, offset + done, want);
      if (got == 0) return false;
      sink->feed(std::string_view(block_.data(), got));
      done += got;
    }
    return true;
  }

  // The line of `bytes` at `offset` just streamed, longer than kLongestLine:
  // as its keys say, or as its head shows it when the streamed parser could
  // not take it.
  template <class Rule>
  auto too_long_streamed(int fd, std::uint64_t offset, std::uint64_t bytes, const Rule& rule)
      -> decltype(rule.too_long(std::declval<StreamedValue>(), 0)) {
    if (std::optional<StreamedValue> root = parser_.streamed_object()) return rule.too_long(*root, bytes);
    return too_long(fd, offset, bytes, rule);
  }

  // The line of `bytes` at `offset`, as its head shows it.
  template <class Rule>
  auto too_long(int fd, std::uint64_t offset, std::uint64_t bytes, const Rule& rule)
      -> decltype(rule.too_long(std::declval<StreamedValue>(), 0)) {
    const std::size_t got = read_placed(fd, offset, kHeadBytes);
    head_.set_file(fd);
    head_.begin(offset);
    head_.feed(std::string_view(block_.data(), got));
    if (head_.finish_head() != StreamedLine::Outcome::object) return {};
    return rule.too_long(head_.root(), bytes);
  }

  LineParser parser_;
  BoundedLineSink sink_;
  PaddedLineReader lines_;
  StreamedLine head_;
  std::string block_;
};

}  // namespace mossling
