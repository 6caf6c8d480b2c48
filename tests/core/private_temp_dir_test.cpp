#include "core/private_temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>


namespace mossling {
namespace {

namespace fs = std::filesystem;

TEST(PrivateTempDir, EachCallGetsItsOwnPrivateFolderRemovedWithItsContent) {
  fs::path first_path;
  {
    Result<PrivateTempDir> first = PrivateTempDir::create("mossling-test-");
    Result<PrivateTempDir> second = PrivateTempDir::create("mossling-test-");
    ASSERT_TRUE(first.ok() && second.ok());
    first_path = first->path();
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(fs::status(first_path).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(first_path.filename().string().starts_with("mossling-test-"));
    fs::create_directories(first_path / "sub");
    std::ofstream(first_path / "sub" / "secret") << "x";
  }
  EXPECT_FALSE(fs::exists(first_path));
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
