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
  stop,  // the reading ends before it: the lines after it are the last lines
};

struct LastLinesRequest {
  std::size_t count = 0;
  InvalidLine invalid = InvalidLine::fail;
  // The most the kept lines may hold together; more is an error.
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
};

struct LastLines {
  std::vector<std::string> lines;  // oldest first
  // Where the first kept line begins: the lines before it were not read.
  std::uint64_t start = 0;
};

// The last `count` lines of the open file `fd`.
Result<LastLines> read_last_lines(int fd, const LastLinesRequest& request);

// The number of lines in the first `end` bytes of `fd`, counted as it reads
// (nothing is held): "\n" ends a line, and bytes after the last one are a line.
Result<std::uint64_t> count_lines(int fd, std::uint64_t end);

}  // namespace mossling
