#include "core/last_lines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/line_reader.hpp"
#include "core/os_error.hpp"
#include "core/reverse_line_reader.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

// A line too long to keep whole, read again from where it lies, and cut as
// the line reader cuts one (the lines read here are UTF-8).
Result<std::string> cut_line_at(int fd, std::uint64_t offset, std::uint64_t size, bool terminated) {
  // A "\r" that ends the line is not of it, as for a line kept whole.
  char last = 0;
  if (terminated && size > 0 && ::pread(fd, &last, 1, static_cast<off_t>(offset + size - 1)) == 1 && last == '\r')
    --size;
  // A few bytes past the limit: the character the limit falls in is read whole.
  std::string kept(static_cast<std::size_t>(std::min<std::uint64_t>(size, LineReader::kKeptBytes + 4)), '\0');
  std::size_t got = 0;
  while (got < kept.size()) {
    const ssize_t n = ::pread(fd, kept.data() + got, kept.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  kept.resize(got);
  return cut_long_line(kept, true, size);
}

}  // namespace

Result<LastLines> read_last_lines(int fd, const LastLinesRequest& request) {
  LastLines out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(last_os_error_text());
  std::uint64_t end = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (request.invalid == InvalidLine::stop) {
    Result<std::uint64_t> text_end = utf8_lines_end(fd);
    if (!text_end) return Err(text_end.error());
    end = std::min(end, *text_end);
  }
  out.start = end;
  // A line longer than the whole allowance is never held, nor one that is cut
  // (one byte more is held: a "\r" that ends the line is dropped).
  const std::size_t hold = request.cut_long_lines
                               ? LineReader::kKeptBytes + 1
                               : static_cast<std::size_t>(std::min<std::uint64_t>(request.max_bytes, SIZE_MAX));
  ReverseLineReader reader(fd, 64 * 1024, hold, end);
  std::uint64_t held = 0;
  std::string line;
  while (out.lines.size() < request.count && reader.next(line)) {
    if (reader.terminated() && reader.held() && line.ends_with('\r')) line.pop_back();
    if (request.cut_long_lines && (!reader.held() || line.size() > LineReader::kKeptBytes)) {
      Result<std::string> cut = cut_line_at(fd, reader.offset(), reader.size(), reader.terminated());
      if (!cut) return Err(cut.error());
      line = std::move(*cut);
    }
    held += request.cut_long_lines ? line.size() : reader.size();
    if ((!reader.held() && !request.cut_long_lines) || held > request.max_bytes) {
      return Err(fmt::format("the last {} lines hold more than {} bytes", request.count, request.max_bytes));
    }
    // With `stop`, only a file changed since utf8_lines_end read it has one here.
    if (!is_valid_utf8(line)) return Err("stream did not contain valid UTF-8");
    out.start = reader.offset();
    out.lines.push_back(std::move(line));
  }
  if (reader.failed()) return Err(last_os_error_text());
  std::reverse(out.lines.begin(), out.lines.end());
  return out;
}

Result<std::uint64_t> utf8_lines_end(int fd) {
  constexpr std::size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  Utf8Check line;  // the line read so far (a "\n" never ends a character)
  std::uint64_t line_start = 0;
  std::uint64_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, block.get(), kBlock, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) break;
    const std::string_view piece(block.get(), static_cast<std::size_t>(n));
    // A block of text goes whole; one with a bad line in it, line by line.
    Utf8Check whole = line;
    whole.feed(piece);
    if (!whole.bad()) {
      line = whole;
      if (const std::size_t nl = piece.rfind('\n'); nl != std::string_view::npos) line_start = at + nl + 1;
    } else {
      std::size_t from = 0;
      for (std::size_t nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n', from)) {
        line.feed(piece.substr(from, nl - from));
        if (!line.valid()) return line_start;
        line = Utf8Check();
        from = nl + 1;
        line_start = at + from;
      }
      line.feed(piece.substr(from));
      if (line.bad()) return line_start;
    }
    at += static_cast<std::uint64_t>(n);
  }
  return line.valid() ? at : line_start;
}

Result<std::uint64_t> count_lines(int fd, std::uint64_t end) {
  constexpr std::size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::uint64_t lines = 0;
  char last = '\n';
  for (std::uint64_t at = 0; at < end;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - at));
    const ssize_t n = ::pread(fd, block.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) break;  // the file shrank: what is there is counted
    const char* p = block.get();
    const char* stop = p + n;
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p))) {
      ++lines;
      p = static_cast<const char*>(nl) + 1;
    }
    last = block[static_cast<std::size_t>(n) - 1];
    at += static_cast<std::uint64_t>(n);
  }
  return last == '\n' ? lines : lines + 1;
}

}  // namespace mossling
