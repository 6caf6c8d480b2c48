#pragma once
// The yes/no question before destroying data, and the stream every error message
// of the tool goes through.

#include <iosfwd>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace tallyknot {

namespace Console {

// Writes "<question> [y/N] " (or "[Y/n] " when the default is yes) without a line
// end, then reads one line. End of input, an empty answer or anything but
// y/yes/n/no (any letter case, blanks around ignored) gives the default. Never
// looks at --no-input or the terminal: callers decide whether to ask at all.
bool confirm(std::string_view question, bool defaultValue, std::istream& in, std::ostream& out);

}  // namespace Console

// Standard output's buffer for the real process: bytes are gathered and written to
// file descriptor 1 on flush (or once 64 KiB wait); the first failed write stops all
// later ones and is remembered, so the run can say why its output was lost.
class StandardOutputBuffer : public std::streambuf {
 public:
  // The error number of the failed write, 0 while every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  bool drain();

  std::string pending_;
  int error_ = 0;
};

// Standard error as an output stream: every flush writes its bytes to file
// descriptor 2 in one go, unbuffered by stdio. The router writes each message
// with its line end and flushes, so a message never arrives in pieces.
class StandardErrorOutputStream : public std::ostream {
 public:
  StandardErrorOutputStream();
  ~StandardErrorOutputStream() override;
  StandardErrorOutputStream(const StandardErrorOutputStream&) = delete;
  StandardErrorOutputStream& operator=(const StandardErrorOutputStream&) = delete;

  // Writes the text's bytes to standard error at once.
  static void write(std::string_view text);

 private:
  class Buffer : public std::streambuf {
   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    std::string pending_;
  };
  Buffer buffer_;
};

}  // namespace tallyknot
