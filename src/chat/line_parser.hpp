#pragma once
// One transcript line parsed as strict JSON, for the readers of transcripts
// (through TranscriptScan). Internal to src/chat: it brings simdjson, so only
// their .cpp files include it.
//
// The validating tape parser (simdjson) reads each line where it lies, with
// no copy of the line and no tree of it; what it refuses goes to the tree
// parser, which decides for the few lines the two judge differently (integers
// beyond 64 bits, which the tree keeps as floats). All of them take the limits
// of JSON from outside (JsonLimits): no deeper, and no tree of a longer line.
// A line too long to hold is parsed while it is read (StreamedLine). A rule
// is written once against a small view of a JSON value (TapeValue, TreeValue
// or StreamedValue) and reads the same through each. Member lookups take the
// last of repeated keys, as the tree does.
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/streamed_line.hpp"
#include "chat/tree_value.hpp"
#include "chat/transcript.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace mossling {

class TapeValue {
 public:
  explicit TapeValue(simdjson::dom::element e) : e_(e) {}

  bool is_object() const { return e_.type() == simdjson::dom::element_type::OBJECT; }
  std::optional<std::string_view> text() const {
    if (e_.type() != simdjson::dom::element_type::STRING) return std::nullopt;
    return e_.get_string().value_unsafe();
  }
  std::optional<std::string_view> text_head(std::size_t limit, bool& cut) const {
    return head_of_text(text(), limit, cut);
  }
  std::optional<bool> text_is_empty() const {
    std::optional<std::string_view> t = text();
    return t ? std::optional<bool>(t->empty()) : std::nullopt;
  }
  std::optional<TapeValue> member(std::string_view key) const {
    if (!is_object()) return std::nullopt;
    std::optional<TapeValue> found;
    simdjson::dom::object object;
    if (e_.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    for (simdjson::dom::key_value_pair field : object) {
      if (field.key == key) found = TapeValue(field.value);
    }
    return found;
  }
  // Calls visit(TapeValue) for each element of an array; false for any other value.
  template <class Visit>
  bool each_element(Visit visit) const {
    simdjson::dom::array array;
    if (e_.type() != simdjson::dom::element_type::ARRAY || e_.get_array().get(array) != simdjson::SUCCESS)
      return false;
    for (simdjson::dom::element element : array) visit(TapeValue(element));
    return true;
  }
  std::optional<std::uint64_t> whole_non_negative() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::UINT64:
        return e_.get_uint64().value_unsafe();
      case simdjson::dom::element_type::INT64: {
        const std::int64_t n = e_.get_int64().value_unsafe();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
      }
      default:
        return std::nullopt;
    }
  }
  std::optional<double> number() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::UINT64:
        return static_cast<double>(e_.get_uint64().value_unsafe());
      case simdjson::dom::element_type::INT64:
        return static_cast<double>(e_.get_int64().value_unsafe());
      case simdjson::dom::element_type::DOUBLE:
        return e_.get_double().value_unsafe();
      default:
        return std::nullopt;
    }
  }

 private:
  simdjson::dom::element e_;
};

class LineParser {
 public:
  // Bytes that must be readable after every line handed to parse().
  static constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
  // Lines up to this long are held and parsed where they lie; longer ones are
  // parsed as they are read (long_lines()), so no reader holds more.
  static constexpr std::size_t kHoldLimit = 256 * 1024;

  explicit LineParser(LineParse mode = LineParse::partial) : mode_(mode) {
    // Without it the tape parser would take its own depth: the tree decides then.
    if (tape_.allocate(kFirstCapacity, JsonLimits{}.max_depth) != simdjson::SUCCESS) mode_ = LineParse::whole_line;
  }

  // Where a PaddedLineReader sends the lines it does not hold.
  LineSink* long_lines() { return &streamed_; }
  // A streamed line no longer than `longest` has its long texts unescaped as
  // it is read (StreamedLine::keep_long_texts).
  void keep_long_texts(std::uint64_t longest) { streamed_.keep_long_texts(longest); }
  // The file the next lines come from (a long line's texts are read back from it).
  void start_file(int fd) {
    fd_ = fd;
    streamed_.set_file(fd);
  }

  // The line the reader just streamed to long_lines(), as parse() answers it.
  template <class Rule>
  auto parse_streamed(Rule rule) -> decltype(rule(std::declval<TreeValue>())) {
    const StreamedLine::Outcome outcome = streamed_.finish();
    if (mode_ == LineParse::partial) {
      if (outcome == StreamedLine::Outcome::object) return rule(streamed_.root());
      if (outcome == StreamedLine::Outcome::no_object) return {};
    }
    // Beyond the streamed parser's bounds, and for the reference: the line whole,
    // unless it is longer than any tree of JSON from outside may be.
    if (streamed_.length() > JsonLimits{}.max_bytes) return {};
    std::string whole(streamed_.length() + kPadding, ' ');
    std::size_t got = 0;
    while (got < streamed_.length()) {
      const ssize_t n = ::pread(fd_, whole.data() + got, streamed_.length() - got,
                                static_cast<off_t>(streamed_.offset() + got));
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    return parse(std::string_view(whole).substr(0, got), rule);
  }

  // The line the reader just streamed to long_lines(), when the streamed
  // parser took it as an object: for a line longer than any tree may be.
  std::optional<StreamedValue> streamed_object() {
    if (streamed_.finish() != StreamedLine::Outcome::object) return std::nullopt;
    return streamed_.root();
  }

  // One raw line (without its "\n", followed by kPadding readable bytes): when it
  // is UTF-8, not blank and a JSON object, rule(root) with the root's view
  // (TapeValue or TreeValue); else nothing.
  template <class Rule>
  auto parse(std::string_view raw_line, Rule rule) -> decltype(rule(std::declval<TreeValue>())) {
    if (mode_ == LineParse::partial) {
      // simdjson checks the UTF-8 and the whole grammar of the line, also of
      // the values the rule never looks at.
      const std::string_view line = trim_unicode_ws(raw_line);
      simdjson::dom::element root;
      if (!line.empty() && room_for(line.size()) &&
          tape_.parse_into_document(doc_, line.data(), line.size(), false).get(root) == simdjson::SUCCESS) {
        if (root.type() != simdjson::dom::element_type::OBJECT) return {};
        return rule(TapeValue(root));
      }
    }
    std::optional<json> tree = parse_transcript_line(raw_line);
    if (!tree) return {};
    tree_ = std::move(*tree);
    return rule(TreeValue(tree_));
  }

 private:
  // The tape parser sizes its buffers to the longest line so far; growing them
  // by doubling keeps a transcript whose lines grow steadily from paying a fresh
  // allocation (and its first-touch page faults) for every new longest line.
  bool room_for(std::size_t bytes) {
    if (bytes <= tape_.capacity()) return true;
    const std::size_t wanted =
        std::max({bytes, kFirstCapacity, std::min(tape_.capacity() * 2, tape_.max_capacity())});
    return tape_.allocate(wanted, JsonLimits{}.max_depth) == simdjson::SUCCESS &&
           doc_.allocate(wanted) == simdjson::SUCCESS;
  }

  static constexpr std::size_t kFirstCapacity = 64 * 1024;

  LineParse mode_;
  int fd_ = -1;
  StreamedLine streamed_;
  simdjson::dom::parser tape_{JsonLimits{}.max_bytes};
  simdjson::dom::document doc_;
  json tree_;
};

}  // namespace mossling
