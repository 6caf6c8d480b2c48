#include "chat/reverse_line_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mossling {

ReverseLineReader::ReverseLineReader(int fd, std::size_t block_size)
    : fd_(fd), block_size_(std::max<std::size_t>(block_size, 1)) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    finished_ = true;
    return;
  }
  file_pos_ = st.st_size;
  // A file that ends in "\n" has no line after it.
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n') skip_final_empty_ = true;
}

bool ReverseLineReader::read_more() {
  // At least as much as is already held, so that one long line costs
  // linear copying, not quadratic.
  const std::size_t want = std::max(block_size_, end_);
  const std::size_t n = static_cast<std::size_t>(std::min<off_t>(file_pos_, static_cast<off_t>(want)));
  std::string chunk(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, chunk.data() + got, n - got, file_pos_ - static_cast<off_t>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // a read error, or the file shrank under us
    got += static_cast<std::size_t>(r);
  }
  chunk.append(buf_, 0, end_);
  buf_ = std::move(chunk);
  end_ = buf_.size();
  file_pos_ -= static_cast<off_t>(n);
  return true;
}

bool ReverseLineReader::next(std::string& line) {
  while (!finished_) {
    std::size_t nl = end_ == 0 ? std::string::npos : buf_.rfind('\n', end_ - 1);
    if (nl == std::string::npos && file_pos_ > 0) {
      if (!read_more()) finished_ = true;
      continue;
    }
    const std::size_t start = nl == std::string::npos ? 0 : nl + 1;
    line.assign(buf_, start, end_ - start);
    if (nl == std::string::npos) {
      finished_ = true;
    } else {
      end_ = nl;
    }
    if (skip_final_empty_) {
      skip_final_empty_ = false;
      if (line.empty()) continue;
    }
    return true;
  }
  return false;
}

}  // namespace mossling
