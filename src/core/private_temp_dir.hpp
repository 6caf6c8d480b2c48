#pragma once
// A folder of our own in the temporary folder, for files that hold secrets
// while a command runs (a generated script, a terminal transcript): a fresh
// name per call (no two calls share one), readable by nobody but us, and
// removed with everything in it when the owner goes.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

// How old a folder of the same prefix must be for a new one's creation to
// take it for a killed run's leftover and remove it: longer than any run.
inline constexpr std::chrono::hours kLeftFolderAge{1};

class PrivateTempDir {
 public:
  // <TMPDIR or /tmp>/<prefix>XXXXXX, mode 0700. Folders of the prefix that
  // are ours and older than kLeftFolderAge go first. The error is the
  // system's text.
  static Result<PrivateTempDir> create(std::string_view prefix);

  PrivateTempDir(PrivateTempDir&& other) noexcept;
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace mossling
