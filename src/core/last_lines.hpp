#pragma once
// The last lines of a log, read from its end: what a reader that shows a
// log's tail needs, at the cost of those lines alone, however long the log.
// Lines end at "\n", and a "\r" before it goes with it; a last line without
// "\n" counts, and a final "\n" starts no further line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mossling {

// What a line that is not UTF-8 does to the reading.
enum class InvalidLine {
  fail,  // the reading fails: "stream did not contain valid UTF-8"
  // The reading ends at the file's first such line, as a reader from the
  // start would: the last lines are those before it. The whole file is read
  // once to find it (nothing of it is held).
  stop,
};

struct LastLinesRequest {
  std::size_t count = 0;
  InvalidLine invalid = InvalidLine::fail;
  // The most the kept lines may hold together; more is an error.
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  // A line past LineReader::kKeptBytes keeps its first 64 KiB (ending at a
  // character) and the line reader's "… (line cut at 64 KiB of N bytes)", as
  // every reader of another program's lines cuts it; else it is held whole.
  bool cut_long_lines = false;
};

struct LastLines {
  std::vector<std::string> lines;  // oldest first
  // Where the first kept line begins: the lines before it were not read.
  std::uint64_t start = 0;
};

// The last `count` lines of the open file `fd`.
Result<LastLines> read_last_lines(int fd, const LastLinesRequest& request);

// Where the first line of `fd` that is not UTF-8 begins, or the file's size
// when every line is: a reader that keeps the lines before such a line reads
// up to there. Reads the whole file once, holding nothing.
Result<std::uint64_t> utf8_lines_end(int fd);

// The number of lines in the first `end` bytes of `fd`, counted as it reads
// (nothing is held): "\n" ends a line, and bytes after the last one are a line.
Result<std::uint64_t> count_lines(int fd, std::uint64_t end);

}  // namespace mossling
