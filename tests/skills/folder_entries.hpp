#pragma once
// The names directly in a folder, for comparing a folder's content whole.
#include <filesystem>
#include <set>
#include <string>

namespace mossling::test {

inline std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> found;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir))
    found.insert(e.path().filename().string());
  return found;
}

}  // namespace mossling::test
