#pragma once
// The names in a folder, for comparing a folder's content whole.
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

// The relative paths of everything below `dir` (links not followed).
inline std::set<std::string> tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    found.insert(fs::relative(it->path(), dir).string());
  return found;
}

// tree(), each path marked with what it is unless it is a regular file: "/"
// after a folder, "@" after a link, "?" after anything else.
inline std::set<std::string> typed_tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    const char* mark = fs::is_directory(st) ? "/" : fs::is_symlink(st) ? "@" : fs::is_regular_file(st) ? "" : "?";
    found.insert(fs::relative(it->path(), dir).string() + mark);
  }
  return found;
}

}  // namespace mossling::test
