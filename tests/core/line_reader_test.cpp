#include "core/line_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/unique_fd.hpp"

namespace mossling {
namespace {

struct Read {
  std::string text;
  bool utf8;
  std::uint64_t bytes;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  *os << (r.text.size() > 80 ? r.text.substr(0, 40) + "..." + r.text.substr(r.text.size() - 40) : r.text)
      << " (" << r.text.size() << " bytes kept, utf8 " << r.utf8 << ", " << r.bytes << " read)";
}

// What LineReader gives for `bytes` written into a pipe in pieces of `piece` bytes.
std::vector<Read> lines_of(const std::string& bytes, std::size_t piece) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::string_view chunk = std::string_view(bytes).substr(at, piece);
      EXPECT_TRUE(write_all(ends[1], chunk).ok());
    }
    ::close(ends[1]);
  });
  std::vector<Read> lines;
  LineReader reader(ends[0]);
  for (std::string line; reader.next(line);) lines.push_back({line, reader.utf8(), reader.bytes_read()});
  EXPECT_FALSE(reader.error());
  writer.join();
  ::close(ends[0]);
  return lines;
}

std::string cut(std::string_view kept, std::uint64_t of) {
  return fmt::format("{}\u2026 (line cut at 64 KiB of {} bytes)", kept, of);
}

// Lines end at a line feed, a "\r" before the end goes with it, and a line
// past 64 KiB keeps its first 64 KiB, cut at a character, and says how long
// it was: whatever pieces the bytes arrive in.
TEST(LineReader, SplitsAndCutsLinesWhateverThePiecesAre) {
  constexpr std::size_t k = LineReader::kKeptBytes;
  const std::string full(k, 'y');
  const std::string over = full + "z";
  // A four-byte character across the 64 KiB mark stays out whole.
  const std::string across = std::string(k - 2, 'a') + "\xF0\x9F\x8C\xBF" + "tail";
  const std::string huge(3 << 20, 'h');
  struct Case {
    std::string bytes;
    std::vector<Read> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {{"a", true, 2}, {"b", true, 2}}},
      {"a\r\n\nmid\rline\nlast\r", {{"a", true, 3}, {"", true, 1}, {"mid\rline", true, 9}, {"last", true, 5}}},
      {"x\n" + full + "\nz", {{"x", true, 2}, {full, true, k + 1}, {"z", true, 1}}},
      {full + "\r\n", {{full, true, k + 2}}},
      {over + "\n", {{cut(full, k + 1), true, k + 2}}},
      {over + "\r\n", {{cut(full, k + 1), true, k + 3}}},
      {across, {{cut(std::string(k - 2, 'a'), k + 6), true, k + 6}}},
      {huge + "\nafter\n", {{cut(huge.substr(0, k), huge.size()), true, huge.size() + 1}, {"after", true, 6}}},
      {"ok\n\xff\xfe bad\n" + huge + "\xff\n", {{"ok", true, 3},
                                                 {"\xff\xfe bad", false, 7},
                                                 {cut(huge.substr(0, k), huge.size() + 1), false, huge.size() + 2}}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1 << 20}}) {
      // Tiny pieces of long lines would only be slow.
      if ((piece == 1 && c.bytes.size() > 1000) || (piece == 7 && c.bytes.size() > 200'000)) continue;
      SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes in pieces of " << piece);
      EXPECT_EQ(lines_of(c.bytes, piece), c.lines);
    }
  }
}

// A log another program is still writing: what stands at its end is a line,
// and what the writer adds later is read on after the end was reached.
TEST(LineReader, ReadsOnAsAFileGrows) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "line_reader_grows.log";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  LineReader reader(fd.get());
  std::string line;
  EXPECT_FALSE(reader.next(line));
  out << "one\npart" << std::flush;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "part");
  EXPECT_FALSE(reader.next(line));
  out << "ial\n" << std::string(100 * 1024, 'w') << std::flush;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "ial");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, cut(std::string(LineReader::kKeptBytes, 'w'), 100 * 1024));
  EXPECT_FALSE(reader.next(line));
  EXPECT_FALSE(reader.error());
}

TEST(LineReader, AReadErrorIsSaid) {
  UniqueFd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  LineReader reader(dir.get());
  std::string line;
  EXPECT_FALSE(reader.next(line));
  ASSERT_TRUE(reader.error());
  EXPECT_NE(reader.error()->find("directory"), std::string::npos) << *reader.error();
}

}  // namespace
}  // namespace mossling
