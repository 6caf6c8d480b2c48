#include "shell/media_scope.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "shell/asset_table.hpp"

namespace mossling {
namespace fs = std::filesystem;
namespace {

int open_beneath(int dir, const fs::path& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// The path below `scope` that `file` names, when it names one.
std::optional<fs::path> below(const fs::path& file, const fs::path& scope) {
  const fs::path relative = file.lexically_relative(scope);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return relative;
}

}  // namespace

Result<MediaFile> open_media_asset(std::string_view raw_path, std::string_view home) {
  // The whole file path is one segment below the host.
  if (raw_path.starts_with('/')) raw_path.remove_prefix(1);
  std::optional<std::string> decoded = normalise_request_path(raw_path);
  if (!decoded || decoded->empty()) return Err{"asset path is not a file path"};
  if (home.empty()) return Err{"HOME not set"};
  const fs::path requested = fs::path(*decoded).lexically_normal();
  if (!requested.is_absolute()) return Err{fmt::format("asset {} is not a file path", *decoded)};

  const fs::path media = fs::path(home) / ".tidewell" / "media";
  UniqueFd dir(::open(media.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Err{fmt::format("media folder unavailable: {}", last_os_error_text())};

  std::error_code ec;
  std::optional<fs::path> relative = below(requested, media.lexically_normal());
  if (!relative) {
    // The media folder named by its real path (a home reached through a link).
    const fs::path real_media = fs::canonical(media, ec);
    if (!ec) relative = below(requested, real_media);
  }
  if (!relative) return Err{fmt::format("asset {} is outside the media folder", *decoded)};

  UniqueFd fd(open_beneath(dir.get(), *relative));
  if (!fd && errno == EXDEV) {
    // An absolute link on the way: follow it to where it leads now, and open that
    // (again kept beneath the folder) when it is inside.
    std::error_code real_ec, media_ec;
    const fs::path real = fs::canonical(requested, real_ec);
    const fs::path real_media = fs::canonical(media, media_ec);
    std::optional<fs::path> inside =
        real_ec || media_ec ? std::nullopt : below(real, real_media);
    if (inside) fd = UniqueFd(open_beneath(dir.get(), *inside));
    else errno = EXDEV;
  }
  if (!fd) {
    return Err{errno == EXDEV ? fmt::format("asset {} is outside the media folder", *decoded)
                              : fmt::format("asset {} not found: {}", *decoded, last_os_error_text())};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Err{fmt::format("asset {} is not a regular file", *decoded)};
  }
  return MediaFile{std::move(fd), requested, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace mossling
