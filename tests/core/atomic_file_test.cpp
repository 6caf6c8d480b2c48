#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mossling {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every entry of the folder other than the file itself.
  std::vector<std::string> others(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != file) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

// Writers killed at any moment leave the old or the new content, never a copy of it
// that others may read, and no temporary file once the next write has run.
TEST_F(AtomicFile, KilledWritersLeaveNoReadableCopyAndNoLeftovers) {
  const fs::path file = dir_ / "startup.rc";
  const std::string old_content(1 << 20, 'o');
  const std::string new_content(1 << 20, 'n');
  ASSERT_TRUE(write_file_atomically(file, old_content).ok());
  ::chmod(file.c_str(), 0640);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) (void)write_file_atomically(file, new_content);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 + round % 7);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) {
          EXPECT_EQ(st.st_mode & 0777, 0640u) << e.path().filename();
        }
      }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = read(file);
    EXPECT_TRUE(now == old_content || now == new_content);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  }
  ASSERT_TRUE(write_file_atomically(file, "last").ok());
  EXPECT_EQ(read(file), "last");
  EXPECT_EQ(others(file), std::vector<std::string>{});
}

TEST_F(AtomicFile, NewFileTakesTheModeLessTheUmask) {
  const mode_t saved = ::umask(027);
  const fs::path file = dir_ / "new";
  ASSERT_TRUE(write_file_atomically(file, "x", 0666).ok());
  ::umask(saved);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_EQ(read(file), "x");
}

// A file of secrets is 0600 afterwards whatever it was (new, loose, through a
// link), while an ordinary rewrite keeps the mode the file had.
TEST_F(AtomicFile, PrivateFilesEndUpOwnerOnly) {
  const fs::path loose = dir_ / "loose";
  std::ofstream(loose) << "old";
  fs::permissions(loose, fs::perms(0644));
  ASSERT_TRUE(write_file_atomically(loose, "kept").ok());
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms(0644));
  ASSERT_TRUE(write_private_file_atomically(loose, "secret").ok());
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms(0600));
  EXPECT_EQ(read(loose), "secret");

  const mode_t saved = ::umask(0);
  ASSERT_TRUE(write_private_file_atomically(dir_ / "new", "n").ok());
  ::umask(saved);
  EXPECT_EQ(fs::status(dir_ / "new").permissions(), fs::perms(0600));

  fs::create_symlink("loose", dir_ / "link");
  fs::permissions(loose, fs::perms(0666));
  ASSERT_TRUE(write_private_file_atomically(dir_ / "link", "via link").ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms(0600));
  EXPECT_EQ(read(loose), "via link");
}

}  // namespace
}  // namespace mossling
