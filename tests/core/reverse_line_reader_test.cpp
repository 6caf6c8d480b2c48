#include "core/reverse_line_reader.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <fstream>

#include "core/private_temp_dir.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines read from the start, whole: split at each "\n", a last piece
// without one counting.
std::vector<std::string> forward_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines read backwards, those too long to hold read back from where the
// reader says they lie.
std::vector<std::string> backward_lines(const std::filesystem::path& path, std::size_t block,
                                        std::size_t hold_limit = ReverseLineReader::kHoldAll) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ReverseLineReader reader(fd.get(), block, hold_limit);
  std::vector<std::string> lines;
  for (std::string line; reader.next(line);) {
    if (reader.held()) {
      EXPECT_LE(line.size(), hold_limit);
      EXPECT_EQ(line.size(), reader.size());
    } else {
      EXPECT_GT(reader.size(), hold_limit);
      EXPECT_TRUE(line.empty());
      line.resize(reader.size());
      EXPECT_EQ(::pread(fd.get(), line.data(), line.size(), static_cast<off_t>(reader.offset())),
                static_cast<ssize_t>(line.size()));
    }
    lines.push_back(line);
  }
  EXPECT_FALSE(reader.failed());
  std::reverse(lines.begin(), lines.end());
  return lines;
}

TEST(ReverseLineReader, GivesTheForwardLinesInReverse) {
  Result<PrivateTempDir> dir = PrivateTempDir::create("reverse-lines-");
  ASSERT_TRUE(dir) << dir.error();
  const auto path = dir->path() / "lines.txt";
  std::vector<std::string> texts = {"", "\n", "\n\n", "a", "a\n", "\na", "a\n\nb", "ab\ncd\n", "\r\n x \r\n"};
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    std::string t;
    for (int n = 0; n < 40; ++n) t += std::string(rng() % 9, static_cast<char>('a' + rng() % 3)) + (rng() % 4 ? "\n" : "");
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    write_file(path, text);
    const auto want = forward_lines(path);
    for (std::size_t block : {1u, 2u, 3u, 5u, 64u, 65536u}) {
      EXPECT_EQ(backward_lines(path, block), want) << "block " << block << " text " << testing::PrintToString(text);
      for (std::size_t hold : {0u, 1u, 4u})
        EXPECT_EQ(backward_lines(path, block, hold), want) << "block " << block << " hold " << hold << " text "
                                                           << testing::PrintToString(text);
    }
  }
}

// A line longer than the hold limit is found and skipped without being held:
// reading the end of a file whose first line is 8 MiB costs the limit, not
// the line.
TEST(ReverseLineReader, ALineTooLongToHoldIsOnlyPlaced) {
  Result<PrivateTempDir> dir = PrivateTempDir::create("reverse-lines-");
  ASSERT_TRUE(dir) << dir.error();
  const auto path = dir->path() / "long.txt";
  const std::string long_line(8 << 20, 'x');
  write_file(path, "first\n" + long_line + "\nlast\n");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ReverseLineReader reader(fd.get(), 64 * 1024, 256 * 1024);
  std::string line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(reader.held());
  ASSERT_TRUE(reader.next(line));
  EXPECT_FALSE(reader.held());
  EXPECT_EQ(reader.offset(), 6u);
  EXPECT_EQ(reader.size(), long_line.size());
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "first");
  EXPECT_EQ(reader.offset(), 0u);
  EXPECT_FALSE(reader.next(line));
}

}  // namespace
}  // namespace mossling
