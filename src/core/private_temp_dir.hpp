#pragma once
// A folder of our own in the temporary folder, for files that hold secrets
// while a command runs (a generated script, a terminal transcript): a fresh
// name per call (no two calls share one), readable by nobody but us, and
// removed with everything in it when the owner goes.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace mossling {

class PrivateTempDir {
 public:
  // <TMPDIR or /tmp>/<prefix>XXXXXX, mode 0700. The error is the system's text.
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
