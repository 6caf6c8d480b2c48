/*
 * Checks ReverseLineReader against LineReader: both read the same file, the backward result is
 * turned round, and the two lists must be equal for each text and block size.
 */
#include "chat/reverse_line_reader.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/unique_fd.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {
namespace {

std::vector<std::string> forward_lines(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  LineReader reader(fd.get());
  std::vector<std::string> lines;
  for (std::string line; reader.next(line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> backward_lines(const std::filesystem::path& path, std::size_t block) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ReverseLineReader reader(fd.get(), block);
  std::vector<std::string> lines;
  for (std::string line; reader.next(line);) lines.push_back(line);
  std::reverse(lines.begin(), lines.end());
  return lines;
}

TEST(ReverseLineReader, GivesTheForwardLinesInReverse) {
  Sandbox sandbox;
  const auto path = sandbox.tmp() / "lines.txt";
  std::vector<std::string> texts = {"", "\n", "\n\n", "a", "a\n", "\na", "a\n\nb", "ab\ncd\n", "\r\n x \r\n"};
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::string t;
    // Each step adds 0 to 8 equal letters and, three times in four, a line end, so empty lines and
    // joined runs both occur.
    for (int n = 0; n < 40; ++n) t += std::string(rng() % 9, static_cast<char>('a' + rng() % 3)) + (rng() % 4 ? "\n" : "");
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    write_file(path, text);
    const auto want = forward_lines(path);
    // Blocks of 1 to 5 bytes put lines and line ends across block edges; 65536 holds any of these
    // texts at once, the random ones being at most 360 bytes.
    for (std::size_t block : {1u, 2u, 3u, 5u, 64u, 65536u})
      EXPECT_EQ(backward_lines(path, block), want) << "block " << block << " text " << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace mossling::test
