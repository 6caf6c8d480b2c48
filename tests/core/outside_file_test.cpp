#include "core/outside_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/special_files.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

class OutsideFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("outside-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  // A named pipe nobody writes: a blocking open of it waits for ever.
  fs::path fifo(const std::string& name) {
    EXPECT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
    return dir_ / name;
  }
  // Lets a reader blocked on the pipe go (after a failure).
  static void release(const fs::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }

  fs::path dir_;
};

// What is not a regular file is refused at once, with a text that says what it
// is, for the open and for a whole-file read; a pipe (as a device) is not even
// opened, which would let a writer waiting on it go.
TEST_F(OutsideFile, SpecialFilesAreRefusedAtOnce) {
  const fs::path pipe = fifo("notes.txt");
  fs::create_directories(dir_ / "folder.md");
  fs::create_symlink(pipe, dir_ / "link-to-pipe.md");
  fs::create_symlink("/dev/zero", dir_ / "zero.md");
  struct Case {
    fs::path path;
    const char* error;
    bool watched;  // our own pipe: nobody else opens it meanwhile
  } cases[] = {
      {pipe, "not a regular file (a named pipe)", true},
      {dir_ / "link-to-pipe.md", "not a regular file (a named pipe)", true},
      {dir_ / "zero.md", "not a regular file (a device)", false},
      {"/dev/zero", "not a regular file (a device)", false},
      {dir_ / "folder.md", "Is a directory (os error 21)", false},
      {dir_ / "missing.md", "No such file or directory (os error 2)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const test::OpenWatch opens(pipe);
    std::optional<std::string> opened = test::finish_within<std::string>(test::kSpecialFileAnswer, [&] {
      Result<UniqueFd> fd = open_outside_file(c.path);
      return fd ? std::string("opened") : fd.error();
    });
    std::optional<std::string> read = test::finish_within<std::string>(test::kSpecialFileAnswer, [&] {
      Result<std::string> bytes = read_outside_file(c.path, 1 << 20);
      return bytes ? std::string("read") : bytes.error();
    });
    if (!opened || !read) release(pipe);
    EXPECT_EQ(opened, c.error);
    EXPECT_EQ(read, c.error);
    if (c.watched) {
      EXPECT_FALSE(opens.opened()) << "opened";
    }
  }
  // The caller's own words replace the description.
  EXPECT_EQ(open_outside_file(pipe, {.not_regular = "not a document"}).error(), "not a document");
}

TEST_F(OutsideFile, ARegularFileReadsPlainlyAndIsClosedOnExec) {
  const fs::path file = write("a.txt", "hello");
  Result<UniqueFd> fd = open_outside_file(file);
  ASSERT_TRUE(fd.ok()) << fd.error();
  const int status = ::fcntl(fd->get(), F_GETFL);
  EXPECT_EQ(status & O_NONBLOCK, 0) << "reads are plain ones";
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(read_up_to(fd->get(), 100).value(), "hello");
}

TEST_F(OutsideFile, AFinalLinkIsFollowedUnlessTheCallerSaysNot) {
  const fs::path file = write("real.txt", "real");
  fs::create_symlink(file, dir_ / "link.txt");
  EXPECT_EQ(read_outside_file(dir_ / "link.txt", 100).value(), "real");
  EXPECT_EQ(read_outside_file(dir_ / "link.txt", 100, {.follow_final_link = false}).error(),
            "Too many levels of symbolic links (os error 40)");
  // Links among the folders on the way still count.
  fs::create_directories(dir_ / "inner");
  fs::create_symlink(dir_ / "inner", dir_ / "via");
  write("inner/doc.txt", "doc");
  EXPECT_EQ(read_outside_file(dir_ / "via" / "doc.txt", 100, {.follow_final_link = false}).value(), "doc");
}

TEST_F(OutsideFile, WholeReadsStopAtTheCap) {
  struct Case {
    std::size_t size;
    std::uint64_t cap;
    bool fits;
  } cases[] = {{0, 0, true}, {1, 0, false}, {10, 10, true}, {11, 10, false},
               {200000, 200000, true}, {200001, 200000, false}, {300000, 1 << 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path file = write("f.bin", std::string(c.size, 'x'));
    Result<std::string> bytes = read_outside_file(file, c.cap);
    if (c.fits) {
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      EXPECT_EQ(bytes->size(), c.size);
    } else {
      EXPECT_EQ(bytes.error(), "file is larger than " + std::to_string(c.cap) + " bytes");
    }
  }
  // A source that reports no size (a pipe's end here) is cut at the cap too.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abcdef", 6), 6);
  ::close(ends[1]);
  EXPECT_EQ(read_up_to(ends[0], 5).error(), "file is larger than 5 bytes");
  ::close(ends[0]);
}

TEST_F(OutsideFile, TextMustBeUtf8) {
  EXPECT_EQ(read_outside_text(write("ok.md", "caf\xC3\xA9"), 100).value(), "caf\xC3\xA9");
  EXPECT_EQ(read_outside_text(write("bad.md", "caf\xE9"), 100).error(), "stream did not contain valid UTF-8");
}

// Only nothing there is absent: a file that is there but cannot be read keeps
// its reason, so that a writer never takes it for a file it may create.
TEST_F(OutsideFile, AbsentIsOnlyNothingThere) {
  fs::create_directories(dir_ / "folder.md");
  fs::create_symlink(dir_ / "gone.md", dir_ / "dangling.md");
  struct Case {
    fs::path path;
    OutsideFileRules rules;
    const char* outcome;  // "=" then the text; "-" absent; else the error
  } cases[] = {
      {write("ok.md", "text"), {}, "=text"},
      {dir_ / "missing.md", {}, "-"},
      {dir_ / "no" / "such" / "folder.md", {}, "-"},
      {dir_ / "dangling.md", {}, "-"},
      {dir_ / "dangling.md", {.follow_final_link = false}, "Too many levels of symbolic links (os error 40)"},
      {write("bad.md", "Ren\xE9"), {}, "stream did not contain valid UTF-8"},
      {write("big.md", std::string(11, 'x')), {}, "file is larger than 10 bytes"},
      {dir_ / "folder.md", {}, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Result<std::optional<std::string>> got = read_outside_text_if_present(c.path, 10, c.rules);
    const std::string_view outcome = c.outcome;
    if (outcome.starts_with("=")) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->value_or("<absent>"), outcome.substr(1));
    } else if (outcome == "-") {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_FALSE(got->has_value());
    } else {
      EXPECT_EQ(got.error(), outcome);
    }
  }
}

}  // namespace
}  // namespace mossling
