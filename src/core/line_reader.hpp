#pragma once
// Lines of another program's output as they come: a child's pipe, or a log
// file another program is still writing. Every such line is cut here, once,
// for all who read one: past 64 KiB a line keeps its first 64 KiB (ending at a
// character) followed by "… (line cut at 64 KiB of N bytes)", and its other
// bytes are only counted. A program that prints a file without line feeds
// then costs a reader 64 KiB, not the file, and a page that shows the line
// gets a line it can draw.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/utf8.hpp"

namespace mossling {

// A line longer than LineReader::kKeptBytes as every reader of another
// program's lines shows it: `head` (at least its first kKeptBytes bytes) cut
// there, at a character when it is UTF-8, then "… (line cut at 64 KiB of
// {size} bytes)".
std::string cut_long_line(std::string_view head, bool utf8, std::uint64_t size);

class LineReader {
 public:
  // The most of one line that is kept.
  static constexpr std::size_t kKeptBytes = 64 * 1024;

  // Asked before each read whether to go on reading; false ends the stream
  // there, the unfinished line dropped. For a reader with a deadline, which
  // waits for data itself.
  using Wait = std::function<bool()>;

  explicit LineReader(int fd, Wait wait = {}) : fd_(fd), wait_(std::move(wait)) {}

  // Fills `line` with the next line, without its line feed and without one
  // "\r" at its end. What stands before the end of the stream counts as a
  // line. False at the end of the stream, and on a read error (error() says
  // which; the unfinished line is dropped). A file still being written can be
  // read on after a false: what comes later arrives as further lines.
  bool next(std::string& line);

  // Whether the last line was UTF-8, all of it and not only what was kept.
  bool utf8() const { return utf8_; }
  // The bytes the last line took from the stream, its line end included.
  std::uint64_t bytes_read() const { return bytes_read_; }
  // The read error that ended the last next(); nothing after a line or the end.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Adds a piece of the current line.
  void take(const char* piece, std::size_t size);
  // Ends the current line into `line`.
  void finish(std::string& line, bool ended_by_feed);

  // Drops the unfinished line.
  void drop();

  int fd_;
  Wait wait_;
  std::string block_;  // read from the stream, not yet looked at from `at_` on
  std::size_t at_ = 0;
  std::string kept_;    // the current line's first bytes
  std::uint64_t size_ = 0;  // the current line's bytes so far
  char last_ = 0;       // its last byte
  Utf8Check check_;
  bool utf8_ = true;
  std::uint64_t bytes_read_ = 0;
  std::optional<std::string> error_;
};

}  // namespace mossling
