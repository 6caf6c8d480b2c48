#include "core/outside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/os_error.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

// The first block of a read whose size nobody knows (a file that reports 0).
constexpr std::size_t kFirstBlock = 64 * 1024;

}  // namespace

bool is_special_file(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

std::string not_regular_file_text(mode_t mode) {
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  if (S_ISFIFO(mode)) return "not a regular file (a named pipe)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

Result<UniqueFd> open_outside_file(const std::filesystem::path& path, const OutsideFileRules& rules) {
  auto refused = [&](mode_t mode) {
    return Err(rules.not_regular.empty() ? not_regular_file_text(mode) : std::string(rules.not_regular));
  };
  struct stat st {};
  // Looked at first; the check on the open descriptor below still decides.
  if ((rules.follow_final_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 &&
      is_special_file(st.st_mode))
    return refused(st.st_mode);
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!rules.follow_final_link) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return Err(last_os_error_text());
  if (::fstat(fd.get(), &st) != 0) return Err(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return refused(st.st_mode);
  // A regular file never makes a read wait; without the flag, reads are plain
  // ones for every caller.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return Err(last_os_error_text());
  return fd;
}

Result<std::string> read_up_to(int fd, std::uint64_t max_bytes) {
  auto too_large = [&] { return Err(fmt::format("file is larger than {} bytes", max_bytes)); };
  struct stat st {};
  std::uint64_t expected = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::uint64_t>(st.st_size);
  if (expected > max_bytes) return too_large();
  // Room for the expected size and one byte more, so that the end (or growth)
  // shows without a second allocation.
  const std::uint64_t limit = max_bytes + 1;
  std::string data;
  data.resize(static_cast<std::size_t>(std::min(expected > 0 ? expected + 1 : kFirstBlock, limit)));
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (used > max_bytes) return too_large();
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{used} * 2, limit)));
    }
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_os_error_text());
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) return too_large();
  data.resize(used);
  return data;
}

Result<std::string> read_outside_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      const OutsideFileRules& rules) {
  Result<UniqueFd> fd = open_outside_file(path, rules);
  if (!fd) return Err(fd.error());
  return read_up_to(fd->get(), max_bytes);
}

Result<std::string> read_outside_text(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      const OutsideFileRules& rules) {
  Result<std::string> bytes = read_outside_file(path, max_bytes, rules);
  if (bytes && !is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return bytes;
}

Result<std::optional<std::string>> read_outside_text_if_present(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes,
                                                                const OutsideFileRules& rules) {
  Result<std::string> text = read_outside_text(path, max_bytes, rules);
  if (text) return std::optional<std::string>(std::move(text).value());
  // Looked at after the failed read: only a file that is not there at all is
  // absent; one that is there and was refused keeps its reason.
  std::error_code ec;
  const std::filesystem::file_status there =
      rules.follow_final_link ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
  if (there.type() == std::filesystem::file_type::not_found) return std::optional<std::string>();
  return Err(text.error());
}

}  // namespace mossling
