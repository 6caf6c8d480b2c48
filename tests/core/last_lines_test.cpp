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

// A line that is not UTF-8 fails the reading when it is among the kept ones,
// or ends it there; lines before the kept ones are never looked at.
TEST_F(LastLinesTest, ALineThatIsNotUtf8FailsOrEndsTheReading) {
  UniqueFd fd = file_with("old\n\xff bad\nnew 1\nnew 2\n");
  Result<LastLines> two = read_last_lines(fd.get(), {2, InvalidLine::fail});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->lines, (std::vector<std::string>{"new 1", "new 2"}));
  Result<LastLines> three = read_last_lines(fd.get(), {3, InvalidLine::fail});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error(), "stream did not contain valid UTF-8");
  Result<LastLines> stopped = read_last_lines(fd.get(), {10, InvalidLine::stop});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->lines, (std::vector<std::string>{"new 1", "new 2"}));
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
