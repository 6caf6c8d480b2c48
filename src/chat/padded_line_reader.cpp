/*
 * Cuts a file into lines by searching one growable buffer for "\n". Unread bytes lie in [start_,
 * end_); when they hold no whole line, next() has fill() move them to the front and read more,
 * which is why an earlier view dies. Once they pass the hold limit, stream_line() takes over.
 * start() must come before the first next().
 */
#include "chat/padded_line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mossling {
namespace {

constexpr std::size_t kFirstBlockBytes = 1 << 20;

}  // namespace

// Without a sink the limit becomes kHoldAll, which no size exceeds, so sink_ is never used while
// null.
PaddedLineReader::PaddedLineReader(std::size_t padding, std::size_t hold_limit, LineSink* sink)
    : padding_(padding), hold_limit_(sink != nullptr ? hold_limit : kHoldAll), sink_(sink) {}

void PaddedLineReader::start(int fd) {
  fd_ = fd;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  buf_offset_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  start_ = end_ = scanned_ = 0;
  eof_ = failed_ = streamed_ = false;
}

bool PaddedLineReader::next(std::string_view& line) {
  streamed_ = false;
  for (;;) {
    const char* base = buf_.get();
    if (scanned_ < end_) {
      if (const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        line = std::string_view(base + start_, at - start_);
        start_ = scanned_ = at + 1;
        // A line longer than the limit goes to the sink even where it lies
        // whole in the buffer: the sink reads it as any long line.
        if (line.size() > hold_limit_) {
          // start_ has already moved on, so the offset comes from the "\n": at 150 with 50 bytes
          // gives buf_offset_ + 100.
          sink_->begin(buf_offset_ + (at - line.size()));
          sink_->feed(line);
          streamed_ = true;
          line = {};
        }
        return true;
      }
    }
    scanned_ = end_;
    if (end_ - start_ > hold_limit_) return stream_line(line);
    if (eof_) {
      if (start_ == end_) return false;
      line = std::string_view(base + start_, end_ - start_);
      start_ = end_;
      return true;
    }
    if (!fill()) {
      if (failed_) return false;
      eof_ = true;
    }
  }
}

bool PaddedLineReader::stream_line(std::string_view& line) {
  sink_->begin(buf_offset_ + start_);
  for (;;) {
    const char* base = buf_.get();
    const void* nl = std::memchr(base + start_, '\n', end_ - start_);
    const std::size_t stop = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : end_;
    sink_->feed(std::string_view(base + start_, stop - start_));
    if (nl != nullptr || eof_) {
      start_ = scanned_ = nl != nullptr ? stop + 1 : end_;
      streamed_ = true;
      line = {};
      return true;
    }
    // All bytes are fed, so fill() keeps none and the buffer need not grow.
    start_ = scanned_ = end_;
    if (!fill()) {
      if (failed_) return false;
      eof_ = true;
    }
  }
}

bool PaddedLineReader::grow() {
  const std::size_t grown = capacity_ == 0 ? kFirstBlockBytes : capacity_ * 2;
  void* bigger = std::realloc(buf_.get(), grown + padding_);
  if (bigger == nullptr) return false;
  (void)buf_.release();
  // realloc has already freed or reused the old block; without the release above, reset would free
  // it again.
  buf_.reset(static_cast<char*>(bigger));
  capacity_ = grown;
  return true;
}

// With start_ 700 and end_ 1000, 300 bytes move to the front and buf_offset_ gains 700.
bool PaddedLineReader::fill() {
  const std::size_t kept = end_ - start_;
  if (start_ > 0 && kept > 0) std::memmove(buf_.get(), buf_.get() + start_, kept);
  buf_offset_ += start_;
  scanned_ -= start_;
  start_ = 0;
  end_ = kept;
  // One line fills the buffer (or there is none yet): double it.
  if (kept == capacity_ && !grow()) {
    failed_ = true;
    return false;
  }
  for (;;) {
    // There is room here, so 0 can only mean end of file.
    const ssize_t n = ::read(fd_, buf_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    failed_ = true;
    return false;
  }
}

}  // namespace mossling
