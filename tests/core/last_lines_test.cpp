// The last lines of a log, read back from its end.
#include "core/last_lines.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/private_temp_dir.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

class LastLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<PrivateTempDir> made = PrivateTempDir::create("last-lines-");
    ASSERT_TRUE(made) << made.error();
    dir_.emplace(std::move(*made));
  }

  UniqueFd file_with(const std::string& bytes) {
    const auto path = dir_->path() / "log";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }

  std::optional<PrivateTempDir> dir_;
};

// The lines a reader of the whole text would split, the last of them kept,
// and the lines before them counted: "\n" ends a line, a "\r" before it goes
// with it, a last piece without "\n" is a line, a final "\n" starts none.
TEST_F(LastLinesTest, KeepsTheLastLinesAsTheWholeTextSplitsThem) {
  const struct {
    std::string text;
    std::size_t count;
    std::vector<std::string> kept;
    std::uint64_t total;
  } cases[] = {
      {"", 5, {}, 0},
      {"a", 5, {"a"}, 1},
      {"a\n", 5, {"a"}, 1},
      {"a\r\nb\n", 5, {"a", "b"}, 2},
      {"a\n\nb", 5, {"a", "", "b"}, 3},
      {"a\n\n", 5, {"a", ""}, 2},
      {"\n", 5, {""}, 1},
      {"a\rb\r", 5, {"a\rb\r"}, 1},  // only a "\r" before "\n" ends a line
      {"one\r\ntwo\nthree\n", 2, {"two", "three"}, 3},
      {"one\r\ntwo\nthree", 0, {}, 3},
      {"one\ntwo\nthree\n", 0, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text) + " count " + std::to_string(c.count));
    UniqueFd fd = file_with(c.text);
    Result<LastLines> last = read_last_lines(fd.get(), {c.count, InvalidLine::fail});
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->lines, c.kept);
    Result<std::uint64_t> before = count_lines(fd.get(), last->start);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before + last->lines.size(), c.total);
  }
}

// A line that is not UTF-8 fails the reading when it is among the kept ones
// (lines before the kept ones are never looked at), or ends it as a reader
// from the start would: the lines before it are the last lines.
TEST_F(LastLinesTest, ALineThatIsNotUtf8FailsOrEndsTheReading) {
  UniqueFd fd = file_with("old 1\nold 2\n\xff bad\nnew 1\n\xc3 bad too\nnew 2\n");
  Result<LastLines> one = read_last_lines(fd.get(), {1, InvalidLine::fail});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->lines, (std::vector<std::string>{"new 2"}));
  Result<LastLines> two = read_last_lines(fd.get(), {2, InvalidLine::fail});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "stream did not contain valid UTF-8");
  for (std::size_t count : {1u, 2u, 10u}) {
    Result<LastLines> stopped = read_last_lines(fd.get(), {count, InvalidLine::stop});
    ASSERT_TRUE(stopped) << stopped.error();
    const std::vector<std::string> before = {"old 1", "old 2"};
    EXPECT_EQ(stopped->lines, std::vector<std::string>(before.end() - std::min(count, before.size()), before.end()));
  }
}

// Where the first line that is not UTF-8 begins, found in blocks of a
// megabyte: a character or a line may cross from one block into the next.
TEST_F(LastLinesTest, Utf8LinesEndIsWhereTheFirstBadLineBegins) {
  const std::size_t block = 1 << 20;
  const std::string long_line(block - 1, 'a');  // its "\n" ends the first block
  const struct {
    const char* what;
    std::string text;
    std::uint64_t end;
  } cases[] = {
      {"empty", "", 0},
      {"all text", "a\nb\n", 4},
      {"no final line feed", "a\nb", 3},
      {"a bad byte", "a\n\xff\nb\n", 2},
      {"a bad first line", "\xff\na\n", 0},
      {"a character cut by a line feed", "ab\n\xc3\n\xa9\n", 3},
      {"a character cut by the file's end", "ab\ncd\xc3", 3},
      {"a character across two blocks", std::string(block - 1, 'a') + "\xc3\xa9\nz\n", block + 4},
      {"a bad byte in the second block", long_line + "\nok\nbad \xff\n", block + 3},
      {"a line across two blocks, bad at its end", "x\n" + std::string(block, 'a') + "\xff\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueFd fd = file_with(c.text);
    Result<std::uint64_t> end = utf8_lines_end(fd.get());
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, c.end);
  }
}

TEST_F(LastLinesTest, KeptLinesBeyondTheAllowanceAreAnError) {
  UniqueFd fd = file_with(std::string(300, 'a') + "\n" + std::string(300, 'b') + "\nc\n");
  LastLinesRequest request{3, InvalidLine::fail, 500};
  Result<LastLines> last = read_last_lines(fd.get(), request);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "the last 3 lines hold more than 500 bytes");
  request.count = 2;
  EXPECT_TRUE(read_last_lines(fd.get(), request));
}

}  // namespace
}  // namespace mossling
