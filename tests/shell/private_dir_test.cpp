/*
 * Checks on real folders that ensure_private_dir leaves the folder it is given at mode 0700,
 * whether it has to create it or finds it more open, and that it fails where a file has the name.
 * Each test works below a temporary root of its own.
 */
#include "shell/private_dir.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

namespace mossling {
namespace {

namespace fs = std::filesystem;

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("private-dir-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits, so a comparison with 0700 covers them
    // too.
    return st.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(PrivateDir, CreatesTheFolderAndItsParentsOwnerOnly) {
  const fs::path dir = root_ / "share" / "mossling" / "web";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateDir, TightensAFolderThatExistedOpen) {
  const fs::path dir = root_ / "web";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode(dir), 0700u);
}

TEST_F(PrivateDir, RefusesAFileInItsPlace) {
  const fs::path dir = root_ / "web";
  std::ofstream(dir) << "x";
  EXPECT_FALSE(ensure_private_dir(dir));
}

}  // namespace
}  // namespace mossling
