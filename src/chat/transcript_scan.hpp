#pragma once
// Reading a transcript's lines for a rule, as the debug record and the usage
// summary read theirs: a line is parsed where it lies in the read buffer, and
// a line too long to hold (a tool's whole output, a large image) is parsed as
// it is read, its long texts kept as places in the file until a rule asks for
// one. So a transcript costs about what reading it does, whatever its lines.
// Internal to src/chat: it brings simdjson (line_parser.hpp).
//
//   TranscriptScan scan;
//   scan.forward(fd, [](const auto& line) -> std::optional<T> { ... },
//                [&](T found) { use(found); return true; /* false: stop */ });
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

// Hands a long line on while it keeps within what JSON from outside may be;
// the rest of a longer one is only counted (such a line is never any reader's,
// so it is not parsed either).
class BoundedLineSink final : public LineSink {
 public:
  BoundedLineSink(LineSink* to, std::uint64_t limit) : to_(to), limit_(limit) {}
  void begin(std::uint64_t offset) override {
    fed_ = 0;
    to_->begin(offset);
  }
  void feed(std::string_view bytes) override {
    fed_ += bytes.size();
    if (fed_ <= limit_) to_->feed(bytes);
  }
  bool over() const { return fed_ > limit_; }

 private:
  LineSink* to_;
  std::uint64_t limit_;
  std::uint64_t fed_ = 0;
};

class TranscriptScan {
 public:
  // A line longer than this is no reader's: the tree parser refuses it, and
  // the streamed parser is not asked.
  static constexpr std::uint64_t kLongestLine = JsonLimits{}.max_bytes;

  TranscriptScan()
      : sink_(parser_.long_lines(), kLongestLine), lines_(LineParser::kPadding, LineParser::kHoldLimit, &sink_) {}

  // rule(root) for each line from the first that is a JSON object (and
  // nothing for the others); visit(result) for each result until it answers
  // false.
  template <class Rule, class Visit>
  void forward(int fd, Rule rule, Visit visit) {
    lines_.start(fd);
    parser_.start_file(fd);
    for (std::string_view raw; lines_.next(raw);) {
      if (lines_.streamed() && sink_.over()) continue;
      auto found = lines_.streamed() ? parser_.parse_streamed(rule) : parser_.parse(raw, rule);
      if (found && !visit(std::move(*found))) return;
    }
  }

  // The same from the last line to the first.
  template <class Rule, class Visit>
  void backward(int fd, Rule rule, Visit visit) {
    ReverseLineReader lines(fd, kBackwardBlock, LineParser::kHoldLimit);
    parser_.start_file(fd);
    for (std::string raw; lines.next(raw);) {
      decltype(parser_.parse(std::string_view(), rule)) found;
      if (lines.held()) {
        raw.append(LineParser::kPadding, ' ');
        found = parser_.parse(std::string_view(raw).substr(0, raw.size() - LineParser::kPadding), rule);
      } else if (lines.size() <= kLongestLine && stream_placed_line(fd, lines.offset(), lines.size())) {
        found = parser_.parse_streamed(rule);
      }
      if (found && !visit(std::move(*found))) return;
    }
  }

 private:
  static constexpr std::size_t kBackwardBlock = 64 * 1024;
  static constexpr std::size_t kStreamBlock = 1 << 20;

  // Hands the line at [offset, offset + size) to the streamed parser.
  bool stream_placed_line(int fd, std::uint64_t offset, std::uint64_t size) {
    LineSink* sink = parser_.long_lines();
    sink->begin(offset);
    block_.resize(kStreamBlock);
    for (std::uint64_t done = 0; done < size;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_.size(), size - done));
      const ssize_t n = ::pread(fd, block_.data(), want, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sink->feed(std::string_view(block_.data(), static_cast<std::size_t>(n)));
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  LineParser parser_;
  BoundedLineSink sink_;
  PaddedLineReader lines_;
  std::string block_;
};

}  // namespace mossling
