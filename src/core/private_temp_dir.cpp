#include "core/private_temp_dir.hpp"

#include <stdlib.h>

#include <string>
#include <utility>

#include "core/env.hpp"
#include "core/os_error.hpp"

namespace mossling {

namespace fs = std::filesystem;

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix) {
  std::optional<std::string> tmp = env_text("TMPDIR");
  fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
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
