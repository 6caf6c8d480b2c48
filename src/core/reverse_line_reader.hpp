#pragma once
// Reads a file's lines from the last to the first, for readers that want only
// the end of a long file (a transcript's last messages, a log's last lines).
// The lines are exactly those a forward reader gives ("\n" separates them; a
// final "\n" starts no further line), in reverse order.
//
// A line longer than the hold limit is not held: the reader only finds where
// it begins, and tells where it lies (offset(), size()) for the caller to
// read, parse or skip as it goes. Memory stays bounded by the limit, whatever
// the file holds.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace mossling {

class ReverseLineReader {
 public:
  static constexpr std::size_t kHoldAll = std::numeric_limits<std::size_t>::max();

  // `fd` stays owned by the caller; the file's size is taken now, so lines
  // appended later are not seen. With `end`, the file's first `end` bytes are
  // read as if they were all of it.
  explicit ReverseLineReader(int fd, std::size_t block_size = 64 * 1024, std::size_t hold_limit = kHoldAll,
                             std::uint64_t end = UINT64_MAX);

  // The previous line (without its "\n"); false at the start of the file or
  // after a read error (failed() tells). A line longer than the hold limit
  // leaves `line` empty and held() false.
  bool next(std::string& line);

  // Whether the line just given was held whole in `line`.
  bool held() const { return held_; }
  // Where the line just given lies in the file, and its length.
  std::uint64_t offset() const { return line_offset_; }
  std::uint64_t size() const { return line_size_; }
  // Whether the line just given ended with a "\n" (only the file's last line
  // may not).
  bool terminated() const { return terminated_; }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kLongLineStep = 1 << 20;

  bool read_more();
  // Finds the start of a line too long to hold, which ends where the held
  // bytes end; keeps the bytes read before it for the next lines.
  bool skip_long_line();
  bool read_block(off_t at, std::size_t n, std::string& into);

  int fd_;
  std::size_t block_size_;
  std::size_t hold_limit_;
  off_t file_pos_ = 0;  // file offset of buf_[0]
  std::string buf_;     // bytes not yet handed out are buf_[0, end_)
  std::size_t end_ = 0;
  bool at_file_end_ = true;  // the next line is the file's last one
  bool ends_in_newline_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool held_ = true;
  bool terminated_ = true;
  std::uint64_t line_offset_ = 0, line_size_ = 0;
};

}  // namespace mossling
