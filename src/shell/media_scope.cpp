#include "shell/media_scope.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "shell/asset_table.hpp"

namespace mossling {
namespace fs = std::filesystem;

Result<fs::path> resolve_media_asset(std::string_view raw_path, std::string_view home) {
  // The whole file path is one segment below the host.
  if (raw_path.starts_with('/')) raw_path.remove_prefix(1);
  std::optional<std::string> decoded = normalise_request_path(raw_path);
  if (!decoded || decoded->empty()) return Err{"asset path is not a file path"};
  if (home.empty()) return Err{"HOME not set"};

  std::error_code ec;
  const fs::path scope = fs::canonical(fs::path(home) / ".tidewell" / "media", ec);
  if (ec) return Err{fmt::format("media folder unavailable: {}", ec.message())};
  const fs::path file = fs::canonical(fs::path(*decoded), ec);
  if (ec) return Err{fmt::format("asset {} not found: {}", *decoded, ec.message())};

  const std::string scope_text = scope.string() + "/";
  if (!file.string().starts_with(scope_text)) {
    return Err{fmt::format("asset {} is outside the media folder", *decoded)};
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Err{fmt::format("asset {} is not a regular file", *decoded)};
  }
  return file;
}

}  // namespace mossling
