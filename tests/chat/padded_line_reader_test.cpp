#include "chat/padded_line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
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

// Takes the lines given to it, with where they began.
class CollectingSink final : public LineSink {
 public:
  void begin(std::uint64_t offset) override { lines.push_back({offset, {}}); }
  void feed(std::string_view bytes) override { lines.back().second.append(bytes); }
  std::vector<std::pair<std::uint64_t, std::string>> lines;
};

// Every line longer than the hold limit goes to the sink whole, whether it
// lies in the read buffer or runs past it; the others are held.
TEST(PaddedLineReader, GivesEveryLineOverTheLimitToTheSink) {
  constexpr std::size_t kLimit = 256 * 1024;
  const std::string in_buffer(kLimit + 1, 'm');
  const std::string past_buffer(3 * 1024 * 1024, 'p');
  const std::string at_limit(kLimit, 'k');
  CollectingSink sink;
  PaddedLineReader reader(kPadding, kLimit, &sink);
  Source source("a\n" + in_buffer + "\n" + at_limit + "\n" + past_buffer + "\nz");
  reader.start(source.read_end.get());
  std::vector<std::string> held;
  for (std::string_view line; reader.next(line);) held.emplace_back(reader.streamed() ? "(streamed)" : line);
  EXPECT_EQ(held, (std::vector<std::string>{"a", "(streamed)", at_limit, "(streamed)", "z"}));
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].first, 2u);
  EXPECT_TRUE(sink.lines[0].second == in_buffer);
  EXPECT_EQ(sink.lines[1].first, 2u + in_buffer.size() + 1 + at_limit.size() + 1);
  EXPECT_TRUE(sink.lines[1].second == past_buffer);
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
