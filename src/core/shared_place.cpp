#include "core/shared_place.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/os_error.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Why `st` (an lstat) is not a private folder of ours, or "".
std::string foreign_folder_reason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "open to other users";
  return "";
}

Result<void> check_folder(const fs::path& dir, bool create) {
  auto refused = [&](std::string_view why) {
    return Err(fmt::format("{} is not a private folder of ours ({})", dir.string(), why));
  };
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refused(last_os_error_text());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return refused(last_os_error_text());
  if (std::string why = foreign_folder_reason(st); !why.empty()) return refused(why);
  return {};
}

}  // namespace

Result<fs::path> private_folder_in_shared_place(const fs::path& base, std::initializer_list<std::string_view> names,
                                                bool create) {
  fs::path dir = base;
  for (std::string_view name : names) {
    dir /= name;
    if (Result<void> checked = check_folder(dir, create); !checked) return Err(checked.error());
  }
  return dir;
}

std::string foreign_file_reason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (st.st_uid != ::geteuid()) return "owned by another user";
  return "";
}

}  // namespace mossling
