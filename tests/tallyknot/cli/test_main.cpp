// Every test process gets its own HOME and TMPDIR, runs in UTC with the C locale,
// and none of the store's environment settings leak in from the caller.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli_test_support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "tallyknot-cli-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  tallyknot::testing::setTestRoot(pattern);
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("TMPDIR", pattern.c_str(), 1);
  for (const char* name :
       {"TALLYKNOT_STORE", "TALLYKNOT_VERSION", "XDG_DATA_HOME", "LC_ALL", "LC_TIME", "LANG"}) {
    ::unsetenv(name);
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return result;
}
