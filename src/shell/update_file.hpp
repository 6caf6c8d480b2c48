#pragma once
// The file an update's artifact lives in between its download and its
// install: private to this user (0600), created exclusively under a fresh
// name in the program's own folder (so the install is one rename on the same
// file system), written by the download, checked and installed through the
// one descriptor opened at its creation. Removed again unless it was
// installed.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace mossling {

class UpdateFile {
 public:
  // The name's start; a random part follows it.
  static constexpr std::string_view kNamePrefix = ".mossling-update-";

  // A new, empty file in `folder`.
  static Result<UpdateFile> create(const std::filesystem::path& folder);

  UpdateFile(UpdateFile&& other) noexcept;
  UpdateFile& operator=(UpdateFile&& other) noexcept;
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;
  ~UpdateFile();

  int fd() const { return fd_.get(); }
  std::filesystem::path path() const { return folder_ / name_; }

  // Gives the file `mode`, flushes it and renames it over `target` (a name
  // in the same folder). Refused when the file's name no longer holds the
  // file this descriptor wrote: what was checked is what is installed.
  Result<void> install_as(const std::filesystem::path& target, mode_t mode);

 private:
  UpdateFile(UniqueFd dir, UniqueFd fd, std::filesystem::path folder, std::string name);
  void remove();

  UniqueFd dir_;
  UniqueFd fd_;
  std::filesystem::path folder_;
  std::string name_;
};

}  // namespace mossling
