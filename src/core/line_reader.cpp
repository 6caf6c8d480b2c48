/*
 * Splits a descriptor's bytes into lines while holding only a bounded part of each. Blocks are
 * read into a buffer and searched for line feeds; the pieces of a line gather across blocks until
 * a feed or the end of the stream completes it. Size and UTF-8 validity are tracked over the whole
 * line, so they hold for the bytes that were not kept too.
 */
#include "core/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/os_error.hpp"

namespace mossling {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

std::string cut_long_line(std::string_view head, bool utf8, std::uint64_t size) {
  // Cut at a character, so that the line stays UTF-8 when it was.
  std::string line(utf8 ? truncate_utf8_bytes(head, LineReader::kKeptBytes) : head.substr(0, LineReader::kKeptBytes));
  line += fmt::format("\u2026 (line cut at 64 KiB of {} bytes)", size);
  return line;
}

void LineReader::take(const char* piece, std::size_t size) {
  if (size == 0) return;
  // One byte over the kept part: a "\r" that ends the line is dropped, and
  // what is left may still fit.
  if (kept_.size() <= kKeptBytes) kept_.append(piece, std::min(size, kKeptBytes + 1 - kept_.size()));
  check_.feed(std::string_view(piece, size));
  size_ += size;
  last_ = piece[size - 1];
}

void LineReader::finish(std::string& line, bool ended_by_feed) {
  bytes_read_ = size_ + (ended_by_feed ? 1 : 0);
  utf8_ = check_.valid();
  if (size_ > 0 && last_ == '\r') {
    --size_;
    // For a line of 65536 bytes and a "\r", both counts go from 65537 to 65536 and it is kept
    // whole. A longer line has its "\r" beyond the kept part, which then stays as it is.
    if (kept_.size() > size_) kept_.resize(size_);
  }
  if (size_ <= kKeptBytes) {
    line.assign(kept_);
  } else {
    line = cut_long_line(kept_, utf8_, size_);
  }
  drop();
}

void LineReader::drop() {
  kept_.clear();
  size_ = 0;
  last_ = 0;
  check_ = Utf8Check();
}

bool LineReader::next(std::string& line) {
  error_.reset();
  for (;;) {
    if (at_ < block_.size()) {
      const char* from = block_.data() + at_;
      const std::size_t left = block_.size() - at_;
      if (const void* nl = std::memchr(from, '\n', left)) {
        const auto size = static_cast<std::size_t>(static_cast<const char*>(nl) - from);
        take(from, size);
        at_ += size + 1;
        finish(line, true);
        return true;
      }
      take(from, left);
      at_ = block_.size();
    }
    // Asked only once the buffer is used up, so lines already read are handed out without waiting.
    if (wait_ && !wait_()) {
      drop();
      return false;
    }
    block_.resize(kBlockBytes);
    at_ = 0;
    ssize_t n;
    do {
      n = ::read(fd_, block_.data(), block_.size());
    } while (n < 0 && errno == EINTR);
    // Emptied at the end or on an error, so that a later call reads again instead of scanning old
    // bytes.
    block_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) continue;
    if (n < 0) {
      error_ = last_os_error_text();
      drop();
      return false;
    }
    // No bytes since the last feed means no further line.
    if (size_ == 0) return false;
    finish(line, false);
    return true;
  }
}

}  // namespace mossling
