/*
 * Reads a file's lines from the last to the first with pread, which leaves the descriptor's own
 * position alone. buf_ holds the bytes from file_pos_ on, of which the first end_ are not yet
 * handed out. next() cuts lines off their end, read_more() puts earlier bytes in front, and
 * skip_long_line() takes over once an unfinished line outgrows the hold limit, giving its place
 * and size but no text.
 */
#include "core/reverse_line_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mossling {

ReverseLineReader::ReverseLineReader(int fd, std::size_t block_size, std::size_t hold_limit, std::uint64_t end)
    : fd_(fd), block_size_(std::max<std::size_t>(block_size, 1)), hold_limit_(hold_limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || end == 0) {
    finished_ = true;
    return;
  }
  // `end` caps what is read: of 100 bytes with `end` at 40, byte 39 counts as the file's last.
  file_pos_ = static_cast<off_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), end));
  char last = 0;
  if (::pread(fd, &last, 1, file_pos_ - 1) == 1 && last == '\n') ends_in_newline_ = true;
}

bool ReverseLineReader::read_block(off_t at, std::size_t n, std::string& into) {
  into.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, into.data() + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {  // a read error, or the file shrank under us
      failed_ = true;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// With 4096-byte blocks and 10000 bytes held, the next read is of 10000, or of what is left of the
// file. The members change only after the read has succeeded.
bool ReverseLineReader::read_more() {
  // At least as much as is already held, so that one long line costs
  // linear copying, not quadratic.
  const std::size_t want = std::max(block_size_, end_);
  const auto n = static_cast<std::size_t>(std::min<off_t>(file_pos_, static_cast<off_t>(want)));
  std::string chunk;
  if (!read_block(file_pos_ - static_cast<off_t>(n), n, chunk)) return false;
  chunk.append(buf_, 0, end_);
  buf_ = std::move(chunk);
  end_ = buf_.size();
  file_pos_ -= static_cast<off_t>(n);
  return true;
}

bool ReverseLineReader::skip_long_line() {
  // Taken before the held bytes are dropped, since the line's size is worked out from it once its
  // start is found.
  const std::uint64_t line_end = static_cast<std::uint64_t>(file_pos_) + end_;
  buf_.clear();
  end_ = 0;
  std::string block;
  // Larger steps than the lines' own: a line this long is hundreds of blocks.
  const std::size_t step = std::max<std::size_t>(block_size_, kLongLineStep);
  while (file_pos_ > 0) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(file_pos_, static_cast<off_t>(step)));
    const off_t at = file_pos_ - static_cast<off_t>(n);
    if (!read_block(at, n, block)) return false;
    file_pos_ = at;
    if (const void* nl = ::memrchr(block.data(), '\n', n)) {
      const auto cut = static_cast<std::size_t>(static_cast<const char*>(nl) - block.data());
      block.resize(cut + 1);  // keeps the "\n" that ends the line before
      buf_ = std::move(block);
      end_ = cut;
      // For a block read at 1000 with its last newline at index 20, the line starts at 1021, and
      // end_ = 20 leaves the earlier bytes for the next call.
      line_offset_ = static_cast<std::uint64_t>(at) + cut + 1;
      line_size_ = line_end - line_offset_;
      return true;
    }
  }
  finished_ = true;  // the long line is the file's first
  line_offset_ = 0;
  line_size_ = line_end;
  return true;
}

bool ReverseLineReader::next(std::string& line) {
  while (!finished_) {
    const void* found = end_ == 0 ? nullptr : ::memrchr(buf_.data(), '\n', end_);
    if (found == nullptr && file_pos_ > 0) {
      if (end_ > hold_limit_) {
        if (!skip_long_line()) break;
        line.clear();
        held_ = false;
      } else {
        if (!read_more()) break;
        continue;
      }
    } else {
      const std::size_t start =
          found == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(found) - buf_.data()) + 1;
      line.assign(buf_, start, end_ - start);
      // A line found whole in the buffer can still be over the limit, as one read may bring in
      // more than that; it too is given without its text.
      held_ = line.size() <= hold_limit_;
      if (!held_) line.clear();
      line_offset_ = static_cast<std::uint64_t>(file_pos_) + start;
      line_size_ = end_ - start;
      if (found == nullptr) {
        finished_ = true;
      } else {
        // Drops the newline before this line as well: in "a\nb" start is 2, and end_ = 1 leaves
        // "a".
        end_ = start - 1;
      }
    }
    // Only the piece at the file's end can lack its newline; any earlier one was found by the
    // newline after it.
    terminated_ = !at_file_end_ || ends_in_newline_;
    const bool skip = at_file_end_ && ends_in_newline_;  // nothing follows the final "\n"
    at_file_end_ = false;
    // In "a\nb\n" the first piece cut is the empty one after the last newline, which is no line.
    // The size is tested because an overlong line's text is empty too.
    if (skip && line_size_ == 0) continue;
    return true;
  }
  return false;
}

}  // namespace mossling
