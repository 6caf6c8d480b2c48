#pragma once
// What one transcript line adds to the usage summary, read with a validating
// parser that looks only at the few members the summary needs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "chat/transcript.hpp"

namespace mossling {

// The figures of one message line. The texts are views into the reader and
// live until its next read.
struct UsageLine {
  bool user = false;
  std::optional<std::chrono::sys_days> day;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_tokens = 0;
  std::optional<double> cost;
  // The line's own `timestamp` text, or its `ts` text when it has no `timestamp`.
  std::optional<std::string_view> time_text;
  // `message.model` when that is a non-empty text.
  std::optional<std::string_view> model;

  std::uint64_t tokens() const;
};

// a + b, or the largest value when that does not fit: counts never wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The day a line's time text names: an RFC 3339 date-time counts on the date
// written in it (its own offset), a plain "%Y-%m-%d" date on that date.
std::optional<std::chrono::sys_days> day_of_time_text(std::string_view text);

// How lines are parsed (see LineParse).
using UsageParse = LineParse;

// Reads transcripts for the usage summary, one after the other.
class UsageLineReader {
 public:
  explicit UsageLineReader(UsageParse mode = UsageParse::partial);
  ~UsageLineReader();
  UsageLineReader(const UsageLineReader&) = delete;
  UsageLineReader& operator=(const UsageLineReader&) = delete;

  // visit(line) for each message line of the transcript open at `fd`, from
  // where it stands to its end (or a read error). A line that is not UTF-8,
  // blank or not a JSON object is passed over. A line longer than any reader
  // may hold (64 MiB) counts as far as its head shows it (TranscriptScan).
  void read(int fd, const std::function<void(const UsageLine&)>& visit);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

}  // namespace mossling
