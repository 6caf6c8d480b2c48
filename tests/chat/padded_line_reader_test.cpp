#include "chat/padded_line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"

namespace mossling {
namespace {

constexpr std::size_t kPadding = 64;

// A pipe holding `bytes` (written from a thread, so any size fits).
struct Source {
  UniqueFd read_end;
  std::thread writer;
  explicit Source(std::string bytes) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end.reset(ends[0]);
    writer = std::thread([w = ends[1], bytes = std::move(bytes)] {
      EXPECT_TRUE(write_all(w, bytes).ok());
      ::close(w);
    });
  }
  ~Source() { writer.join(); }
};

std::vector<std::string> lines_of(PaddedLineReader& reader, const std::string& bytes) {
  Source source(bytes);
  reader.start(source.read_end.get());
  std::vector<std::string> lines;
  for (std::string_view line; reader.next(line);) {
    // The padding after every line is there to be read.
    volatile char sink = 0;
    for (std::size_t i = 0; i < kPadding; ++i) sink = sink + line.data()[line.size() + i];
    lines.emplace_back(line);
  }
  EXPECT_FALSE(reader.failed());
  return lines;
}

// One reader serves file after file; lines longer than its buffer (1 MiB at
// first) grow it, and what it kept from a longer file never shows in the next.
TEST(PaddedLineReader, GivesTheLinesOfFileAfterFile) {
  const std::string long_line(3 * 1024 * 1024 + 17, 'L');
  const std::string near_block(1024 * 1024 - 1, 'n');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"x\n" + long_line + "\ny\n" + long_line, {"x", long_line, "y", long_line}},
      {"", {}},
      {"one\r\n\nlast", {"one\r", "", "last"}},
      {near_block + "\n" + near_block + "\n" + near_block, {near_block, near_block, near_block}},
      {"short", {"short"}},
  };
  PaddedLineReader reader(kPadding);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(lines_of(reader, c.bytes), c.lines);
  }
}

TEST(PaddedLineReader, AReadErrorEndsTheFileAndSaysSo) {
  PaddedLineReader reader(kPadding);
  reader.start(-1);
  std::string_view line;
  EXPECT_FALSE(reader.next(line));
  EXPECT_TRUE(reader.failed());
  // The next file starts afresh.
  EXPECT_EQ(lines_of(reader, "fine\n"), std::vector<std::string>{"fine"});
}

}  // namespace
}  // namespace mossling
