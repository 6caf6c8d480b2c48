#pragma once
// Lines of a file as views into a large read buffer, each followed by at
// least `padding` readable bytes: a parser that reads ahead in wide blocks
// can take the line where it lies instead of a copy. Memory grows with the
// longest line, not with the file.
//
// One reader serves any number of files in turn (start()), keeping its buffer:
// fresh memory costs a page fault on first touch of every page, which for
// transcripts of multi-megabyte lines cost more than reading them did. The
// buffer grows by doubling, in place where the system can (realloc moves a
// large block by remapping, not copying), and is never filled with zeros
// first: only bytes read from the file are ever touched.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace mossling {

class PaddedLineReader {
 public:
  explicit PaddedLineReader(std::size_t padding);

  // Reads `fd` from where it stands, forgetting the previous file.
  void start(int fd);

  // The next line without its "\n" (a "\r" before it is kept); the last
  // unterminated piece counts as a line. The view lives until the next call.
  // False at end of file, and on a read error (the unfinished line is
  // dropped; failed() tells).
  bool next(std::string_view& line);

  bool failed() const { return failed_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  // Reads more after the unfinished line; false at end of file or on error.
  bool fill();
  // Doubles the room for data; false when memory runs out.
  bool grow();

  int fd_ = -1;
  std::size_t padding_;
  std::size_t capacity_ = 0;  // data bytes, not counting the padding
  std::unique_ptr<char, Free> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // no "\n" in [start_, scanned_)
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace mossling
