/*
 * Asks yes/no questions on the streams it is given, and backs standard output and standard error
 * with buffers that bypass stdio. Both buffers gather text in pending_ and hand it to write(2) on
 * sync. The standard output one also drains in xsputn once 64 KiB wait and keeps its first error,
 * while the standard error one reports success from sync even when its write failed.
 */
#include "cli/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <istream>

#include "tallybase/text.hpp"

namespace tallyknot {

bool Console::confirm(std::string_view question, bool defaultValue, std::istream& in,
                      std::ostream& out) {
  out << question << ' ' << (defaultValue ? "[Y/n]" : "[y/N]") << ' ';
  // The question must be on the screen before we wait for the answer.
  out.flush();
  std::string line;
  // getline fails only when nothing could be read, so a "y" that ends at end of input without a
  // line end still counts as an answer.
  if (!std::getline(in, line)) return defaultValue;
  const std::string answer = tallybase::text::lowercased(tallybase::text::trimmed(line));
  if (answer.empty()) return defaultValue;
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return defaultValue;
}

// The base is built before buffer_, so it starts with no buffer. Attaching one here also clears
// the bad state that a null buffer sets.
StandardErrorOutputStream::StandardErrorOutputStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

// Must run here, while buffer_ still exists: the ostream destructor does not flush.
StandardErrorOutputStream::~StandardErrorOutputStream() { flush(); }

void StandardErrorOutputStream::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failure to report
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

StandardErrorOutputStream::Buffer::int_type StandardErrorOutputStream::Buffer::overflow(
    int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    pending_ += traits_type::to_char_type(ch);
  }
  return traits_type::not_eof(ch);
}

std::streamsize StandardErrorOutputStream::Buffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  return count;
}

int StandardErrorOutputStream::Buffer::sync() {
  StandardErrorOutputStream::write(pending_);
  pending_.clear();
  return 0;
}

bool StandardOutputBuffer::drain() {
  std::string_view text = pending_;
  while (error_ == 0 && !text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      // An interrupted write is tried again with the same bytes. Another error is stored, and the
      // loop condition then ends the loop.
      if (errno != EINTR) error_ = errno;
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Bytes left after a failed write are dropped too, so a later drain cannot send them out of
  // place.
  pending_.clear();
  return error_ == 0;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type ch) {
  if (error_ != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    pending_ += traits_type::to_char_type(ch);
  }
  return traits_type::not_eof(ch);
}

std::streamsize StandardOutputBuffer::xsputn(const char* text, std::streamsize count) {
  if (error_ != 0) return 0;
  pending_.append(text, static_cast<std::size_t>(count));
  constexpr std::size_t kHeld = 64 * 1024;
  if (pending_.size() >= kHeld && !drain()) return 0;
  return count;
}

int StandardOutputBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace tallyknot
