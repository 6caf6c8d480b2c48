// Every test process gets its own HOME and TMPDIR, and none of the store's
// environment settings leak in from the caller.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace tallybase::testing {
namespace {
std::string gRoot;
}

std::string testRoot() { return gRoot; }

}  // namespace tallybase::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string base = (std::filesystem::temp_directory_path() / "tallybase-XXXXXX").string();
  std::string pattern = base;
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  tallybase::testing::gRoot = pattern;
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("TMPDIR", pattern.c_str(), 1);
  ::unsetenv("TALLYKNOT_STORE");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_TIME");
  ::unsetenv("LANG");
  ::setenv("TZ", "UTC", 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return result;
}
