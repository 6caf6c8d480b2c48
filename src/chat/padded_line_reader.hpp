#pragma once
// Lines of a file as views into a large read buffer, each followed by at
// least `padding` readable bytes: a parser that reads ahead in wide blocks
// can take the line where it lies instead of a copy. Memory grows with the
// longest line, not with the file.
#include <cstddef>
#include <memory>
#include <string_view>

namespace mossling {

class PaddedLineReader {
 public:
  PaddedLineReader(int fd, std::size_t padding);

  // The next line without its "\n" (a "\r" before it is kept); the last
  // unterminated piece counts as a line. The view lives until the next call.
  // False at end of file, and on a read error (the unfinished line is
  // dropped; failed() tells).
  bool next(std::string_view& line);

  bool failed() const { return failed_; }

 private:
  // Reads more after the unfinished line; false at end of file or on error.
  bool fill();

  int fd_;
  std::size_t padding_;
  std::size_t capacity_;  // data bytes, not counting the padding
  std::unique_ptr<char[]> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // no "\n" in [start_, scanned_)
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace mossling
