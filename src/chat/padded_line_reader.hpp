#pragma once
// Lines of a file as views into a read buffer, each followed by at least
// `padding` readable bytes: a parser that reads ahead in wide blocks can take
// the line where it lies instead of a copy.
//
// A line longer than `hold_limit` is not held: its bytes go to a LineSink
// piece by piece as they are read, so memory stays bounded by the limit
// whatever the file holds. Without a sink every line is held, and memory grows
// with the longest line.
//
// One reader serves any number of files in turn (start()), keeping its buffer:
// fresh memory costs a page fault on first touch of every page, which for
// transcripts of multi-megabyte lines cost more than reading them did. The
// buffer grows by doubling, in place where the system can (realloc moves a
// large block by remapping, not copying), and is never filled with zeros
// first: only bytes read from the file are ever touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

namespace mossling {

// Takes a line too long to hold.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // A line begins at this offset of the file; its bytes follow in order (its
  // "\n" not among them).
  virtual void begin(std::uint64_t offset) = 0;
  virtual void feed(std::string_view bytes) = 0;
};

class PaddedLineReader {
 public:
  static constexpr std::size_t kHoldAll = std::numeric_limits<std::size_t>::max();

  explicit PaddedLineReader(std::size_t padding, std::size_t hold_limit = kHoldAll, LineSink* sink = nullptr);

  // Reads `fd` from where it stands, forgetting the previous file.
  void start(int fd);

  // The next line without its "\n" (a "\r" before it is kept); the last
  // unterminated piece counts as a line. The view lives until the next call.
  // A line that went to the sink is answered with an empty view and
  // streamed() true. False at end of file, and on a read error (the
  // unfinished line is dropped; failed() tells).
  bool next(std::string_view& line);

  bool streamed() const { return streamed_; }
  bool failed() const { return failed_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  // Reads more after the unfinished line; false at end of file or on error.
  bool fill();
  // Doubles the room for data; false when memory runs out.
  bool grow();
  // Hands the rest of a long line to the sink, up to its "\n" or the end.
  bool stream_line(std::string_view& line);

  int fd_ = -1;
  std::size_t padding_;
  std::size_t hold_limit_;
  LineSink* sink_;
  std::size_t capacity_ = 0;  // data bytes, not counting the padding
  std::unique_ptr<char, Free> buf_;
  std::uint64_t buf_offset_ = 0;  // where buf_[0] lies in the file
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // no "\n" in [start_, scanned_)
  bool eof_ = false;
  bool failed_ = false;
  bool streamed_ = false;
};

}  // namespace mossling
