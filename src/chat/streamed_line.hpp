#pragma once
// A transcript line too long to hold (a tool's whole output, a large image),
// parsed as strict JSON while it is read, piece by piece, and kept as a small
// tree: every value with its place, short texts whole, long texts only as
// where they lie in the file. Reading a 200 MB line then costs about what
// reading the file does: no buffer of the line's size is ever touched, and the
// readers' rules still see the whole line through StreamedValue.
//
// It accepts exactly what the tree parser accepts for a trimmed line (strict
// JSON, valid UTF-8, a leading byte-order mark skipped, Unicode white space
// trimmed at both ends, no deeper than JSON from outside may nest), whatever its
// length: its memory is bounded without a bound on the line. A line beyond its
// bounds (too many values, an endless number) is left to the whole-line
// parsers: finish() says so.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/padded_line_reader.hpp"
#include "core/pages_ahead.hpp"
#include "core/utf8.hpp"

namespace mossling {

class StreamedValue;

class StreamedLine final : public LineSink {
 public:
  // Texts longer than this (in the file, escapes included) are kept as a place.
  static constexpr std::size_t kShortText = 4096;
  // Beyond these a line is left to the whole-line parsers.
  static constexpr std::size_t kMaxValues = 1 << 20;
  static constexpr std::size_t kMaxShortTextBytes = 16 << 20;
  static constexpr std::size_t kMaxNumberChars = 1024;
  // Values nested deeper than this are checked but not kept: no rule looks there.
  static constexpr std::size_t kKeptDepth = 8;

  enum class Outcome { object, no_object, too_large };

  // The file the line comes from, for the long texts a rule asks for.
  void set_file(int fd) { fd_ = fd; }
  // For a reader that shows every text whole (the chat history): a line that
  // may be shown (no longer than `longest`, as the file's size tells) has its
  // long texts unescaped while it is read, so that none is read twice.
  void keep_long_texts(std::uint64_t longest) { keep_longest_ = longest; }

  void begin(std::uint64_t offset) override;
  void feed(std::string_view bytes) override;
  // object: the line is a JSON object (root() views it); no_object: it is not
  // valid JSON, or not an object; too_large: the whole-line parsers decide.
  Outcome finish();
  // For a line of which only its first bytes were fed: the line as far as they
  // go. object when they begin a JSON object: the containers left open are
  // closed where the bytes end, and a value they cut short (a text, a number)
  // is there but reads as null. no_object when they do not.
  Outcome finish_head();

  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return fed_; }
  StreamedValue root() const;

 private:
  friend class StreamedValue;

  enum class Kind : std::uint8_t { object, array, text, long_text, unsigned_number, signed_number, float_number,
                                   boolean, null };
  static constexpr std::uint32_t kNoKey = UINT32_MAX;
  struct Node {
    Kind kind;
    std::uint32_t end = 0;  // one past the last node of its subtree
    std::uint32_t key_at = 0, key_size = kNoKey;  // in the arena; kNoKey: no key, or one too long to match
    std::uint64_t a = 0, b = 0;  // text: arena place and size; long text: file offset and size; numbers: bits
    std::uint32_t kept = UINT32_MAX;  // a long text unescaped as it was read: its place in kept_texts_
  };
  enum class Mode : std::uint8_t { lead, value, key_or_close, key, colon, after_value, text, number, word, trail,
                                   failed, too_large };
  struct Frame {
    bool object;
    std::uint32_t node;  // UINT32_MAX when not kept
  };

  void consume(std::string_view& in, std::size_t n);
  void step(std::string_view& in);
  void skip_edge(std::string_view& in, bool before);
  void start_value(std::string_view& in);
  void close(std::string_view& in);
  void after_value();
  bool keeps_next_value() const;
  std::uint32_t add(Kind kind);
  void start_text(bool key);
  void keep_raw(std::string_view raw);
  void keep_unescaped(std::string_view raw);
  std::size_t keep_plain_blocks(std::string_view raw);
  void make_kept_room(std::size_t size);
  void resize_kept(std::size_t size);
  void kept_reached();
  void finish_kept();
  void scan_text(std::string_view& in);
  bool escape_byte(char c);
  void end_text();
  void scan_number(std::string_view& in);
  void end_number();
  void scan_word(std::string_view& in);
  void fail() { mode_ = Mode::failed; }
  std::string_view arena_text(std::uint32_t at, std::uint32_t size) const {
    return std::string_view(arena_).substr(at, size);
  }
  // A long text as the file holds it; past `limit` bytes, cut at a character.
  std::string long_text_string(const Node& node, std::size_t limit, bool& cut) const;
  // The same, kept for as long as the line is.
  std::string_view long_text(const Node& node, std::size_t limit, bool& cut) const;

  int fd_ = -1;
  std::uint64_t offset_ = 0, fed_ = 0;
  std::uint64_t at_ = 0;  // where the next byte lies in the file
  Utf8Check utf8_;
  Mode mode_ = Mode::lead;
  std::string edge_;  // a character cut by a piece's end, before or after the value
  std::vector<Node> nodes_;
  std::vector<Frame> frames_;
  std::string arena_;
  bool first_element_ = false;  // an array just opened: "]" may close it
  std::uint32_t pending_key_at_ = 0, pending_key_size_ = kNoKey;
  // The text being read.
  bool text_is_key_ = false;
  std::uint64_t text_start_ = 0, text_size_ = 0;
  std::string text_raw_;  // while it is short
  int escape_ = 0;     // 0: none, 1: after "\", 2-5: that many hex digits of "\u" to go, counted up
  std::uint32_t unit_ = 0;
  int surrogate_ = 0;  // 1: a high surrogate wants "\", 2: wants "u", 3: its low half is being read
  // The number or word being read.
  std::string token_;
  int number_state_ = 0;
  std::string_view word_;
  std::size_t word_at_ = 0;
  // Long texts unescaped as they are read (keep_long_texts).
  std::uint64_t keep_longest_ = 0;
  bool keep_line_ = false;  // this line may be shown
  bool keeping_text_ = false;  // the text being read is unescaped as it goes
  std::string kept_;  // it, so far
  std::size_t kept_size_ = 0;
  std::string pending_;  // its last bytes as written, an escape among them perhaps cut
  mutable std::vector<std::optional<std::string>> kept_texts_;  // emptied as a rule takes one whole
  mutable std::deque<std::string> materialised_;
  mutable std::string raw_;  // a long text as written, while it is unescaped
  // Last, so that it stops before the kept text goes.
  PagesAhead pages_ahead_;
};

// One value of a streamed line, as the readers' rules see values (see
// TapeValue in line_parser.hpp).
class StreamedValue {
 public:
  StreamedValue(const StreamedLine& line, std::uint32_t index) : line_(&line), index_(index) {}

  bool is_object() const { return node().kind == StreamedLine::Kind::object; }
  // A long text is read from the file when asked for.
  std::optional<std::string_view> text() const;
  // The text's first `limit` bytes at most (cut at a character), and whether
  // it went on: of a long text, only that much is read.
  std::optional<std::string_view> text_head(std::size_t limit, bool& cut) const;
  // The same as a string of its own, a long text made once for it.
  std::optional<std::string> take_text(std::size_t limit, bool& cut) const;
  std::optional<bool> text_is_empty() const;
  std::optional<StreamedValue> member(std::string_view key) const;
  template <class Visit>
  bool each_element(Visit visit) const {
    if (node().kind != StreamedLine::Kind::array) return false;
    for (std::uint32_t i = index_ + 1; i < node().end; i = line_->nodes_[i].end) visit(StreamedValue(*line_, i));
    return true;
  }
  std::optional<std::uint64_t> whole_non_negative() const;
  std::optional<double> number() const;

 private:
  const StreamedLine::Node& node() const { return line_->nodes_[index_]; }
  const StreamedLine* line_;
  std::uint32_t index_;
};

}  // namespace mossling
