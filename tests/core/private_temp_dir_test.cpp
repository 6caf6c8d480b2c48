/*
 * Checks private temporary folders on the real file system: what creation gives, what goes when
 * the object dies, which leftovers the next creation clears, and the error for a missing base
 * folder. Two tests redirect TMPDIR, which belongs to the whole process, so they copy the earlier
 * value first and put it back after the call.
 */
#include "core/private_temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>


namespace mossling {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDir, EachCallGetsItsOwnPrivateFolderRemovedWithItsContent) {
  // Declared outside the block because the last check needs the path after both objects are
  // destroyed.
  fs::path first_path;
  {
    Result<PrivateTempDir> first = PrivateTempDir::create("mossling-test-");
    Result<PrivateTempDir> second = PrivateTempDir::create("mossling-test-");
    ASSERT_TRUE(first.ok() && second.ok());
    first_path = first->path();
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(fs::status(first_path).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(first_path.filename().string().starts_with("mossling-test-"));
    // A file in a subfolder makes the removal recursive; removing only an empty folder would fail
    // here.
    fs::create_directories(first_path / "sub");
    std::ofstream(first_path / "sub" / "secret") << "x";
  }
  EXPECT_FALSE(fs::exists(first_path));
}

// A run killed before it removed its folder (a sign-in's transcript holds a
// token) leaves it only until the next folder of the prefix is made, once it
// is older than any run; a younger one, a link, a file and other prefixes stay.
TEST(PrivateTempDir, AKilledRunsFolderGoesWithTheNextOne) {
  const fs::path base = fs::temp_directory_path() / ("left-" + std::to_string(::getpid()));
  fs::create_directories(base);
  const char* saved = std::getenv("TMPDIR");
  // Copied, since the setenv below may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  const auto long_ago = fs::file_time_type::clock::now() - kLeftFolderAge - std::chrono::minutes(1);
  auto folder = [&](const char* name, bool old_enough) {
    fs::create_directories(base / name);
    std::ofstream(base / name / "transcript.log") << "token";
    // Set last: creating the file inside renews the folder's own modification time.
    if (old_enough) fs::last_write_time(base / name, long_ago);
  };
  folder("mossling-t-AAAAAA", true);
  folder("mossling-t-BBBBBB", false);
  folder("other-CCCCCC", true);
  // The link's target is old enough, so following the link would make it look like a stale folder.
  fs::create_directory_symlink(base / "other-CCCCCC", base / "mossling-t-DDDDDD");
  std::ofstream(base / "mossling-t-EEEEEE") << "a file";
  fs::last_write_time(base / "mossling-t-EEEEEE", long_ago);
  {
    // The block ends this folder's life before the listing, so it does not appear in `left`.
    Result<PrivateTempDir> made = PrivateTempDir::create("mossling-t-");
    ASSERT_TRUE(made.ok()) << made.error();
  }
  saved ? ::setenv("TMPDIR", old.c_str(), 1) : ::unsetenv("TMPDIR");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(base)) left.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"mossling-t-BBBBBB", "mossling-t-DDDDDD", "mossling-t-EEEEEE", "other-CCCCCC"}));
  EXPECT_TRUE(fs::exists(base / "other-CCCCCC" / "transcript.log"));
  fs::remove_all(base);
}

TEST(PrivateTempDir, FailureIsTheSystemsText) {
  const char* saved = std::getenv("TMPDIR");
  std::string old = saved ? saved : "";
  ::setenv("TMPDIR", "/nonexistent/folder", 1);
  Result<PrivateTempDir> dir = PrivateTempDir::create("x-");
  saved ? ::setenv("TMPDIR", old.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace mossling
