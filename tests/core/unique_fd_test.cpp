/*
 * Sends text through a real pipe and checks that LineReader gives the same lines however the
 * writes cut it.
 */
#include "core/unique_fd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace mossling {
namespace {

// The lines LineReader gives for `bytes` written into a pipe in pieces of
// `piece` bytes.
std::vector<std::string> lines_of(const std::string& bytes, std::size_t piece) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  // A pipe holds a limited amount, so writing the long texts on the reading thread would block for
  // good. Closing the write end gives the reader its end of file.
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::string_view chunk = std::string_view(bytes).substr(at, piece);
      EXPECT_TRUE(write_all(ends[1], chunk).ok());
    }
    ::close(ends[1]);
  });
  std::vector<std::string> lines;
  LineReader reader(ends[0]);
  for (std::string line; reader.next(line);) lines.push_back(line);
  writer.join();
  ::close(ends[0]);
  return lines;
}

TEST(LineReader, SplitsAtLineFeedsWhateverThePiecesAre) {
  const std::string long_line(300000, 'y');
  // A final line feed opens no empty line, a last piece without one still counts, and carriage
  // returns stay.
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\n\nlast", {"a\r", "", "last"}},
      {"x\n" + long_line + "\nz", {"x", long_line, "z"}},
      {long_line, {long_line}},
  };
  for (const Case& c : cases) {
    // The largest piece exceeds every text, so each goes out in one write_all call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1 << 20}}) {
      if (piece == 1 && c.bytes.size() > 1000) continue;  // a byte at a time would only be slow
      SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes in pieces of " << piece);
      EXPECT_EQ(lines_of(c.bytes, piece), c.lines);
    }
  }
}

}  // namespace
}  // namespace mossling
