#include "core/private_temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "core/env.hpp"
#include "core/os_error.hpp"

namespace mossling {

namespace fs = std::filesystem;

namespace {

// Folders of this prefix that a run killed before it could remove its own
// left behind (a sign-in's transcript holds a token): ours, no link, and
// untouched for longer than any run takes.
void remove_left_folders(const fs::path& base, std::string_view prefix) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code unknown;
    const auto written = fs::last_write_time(it->path(), unknown);
    if (unknown || now - written < kLeftFolderAge) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix) {
  std::optional<std::string> tmp = env_text("TMPDIR");
  fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  remove_left_folders(base, prefix);
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp creates the folder 0700 under a name nobody could have taken first.
  if (::mkdtemp(pattern.data()) == nullptr) return Err(last_os_error_text());
  return PrivateTempDir(fs::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())) {}

PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace mossling
