#include "chat/padded_line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mossling {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

}  // namespace

PaddedLineReader::PaddedLineReader(int fd, std::size_t padding)
    : fd_(fd), padding_(padding), capacity_(kBlockBytes), buf_(std::make_unique<char[]>(kBlockBytes + padding)) {}

bool PaddedLineReader::next(std::string_view& line) {
  for (;;) {
    const char* base = buf_.get();
    if (const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_)) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
      line = std::string_view(base + start_, at - start_);
      start_ = scanned_ = at + 1;
      return true;
    }
    scanned_ = end_;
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

bool PaddedLineReader::fill() {
  const std::size_t kept = end_ - start_;
  if (kept == capacity_) {
    // One line fills the buffer: double it.
    const std::size_t grown = capacity_ * 2;
    auto bigger = std::make_unique<char[]>(grown + padding_);
    std::memcpy(bigger.get(), buf_.get() + start_, kept);
    buf_ = std::move(bigger);
    capacity_ = grown;
  } else if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, kept);
  }
  start_ = 0;
  end_ = scanned_ = kept;
  for (;;) {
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
