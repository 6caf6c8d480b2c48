#include "desktop/open_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Types a desktop runs instead of showing: launchers and scripts, and the
// kinds a compatibility layer or a runtime starts (a Windows installer,
// shortcut, batch file or registry file, a Java archive or launch file, a
// self-running Linux image), like the "MZ" programs refused by content.
bool has_launcher_extension(const fs::path& path) {
  static constexpr std::array<std::string_view, 13> kLaunchers = {
      ".desktop", ".kdelnk", ".sh", ".command", ".app",  ".msi",     ".lnk",
      ".bat",     ".cmd",    ".reg", ".jar",    ".jnlp", ".appimage"};
  std::string name = path.filename().string();
  // "x.app/" names the bundle folder itself.
  if (name.empty()) name = path.parent_path().filename().string();
  const std::string ext = ascii_lower(fs::path(name).extension().string());
  return std::find(kLaunchers.begin(), kLaunchers.end(), ext) != kLaunchers.end();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The first bytes of a regular file, or nothing when it cannot be read.
std::string head_of(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return {};
  std::string head(4096, '\0');
  ssize_t n;
  do {
    n = ::read(fd.get(), head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// A desktop entry's first group, after blank lines and comments, is
// "[Desktop Entry]" (or the older "[KDE Desktop Entry]"), whatever the file is
// called.
bool is_desktop_entry(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty() && !line.starts_with('#'))
      return line == "[Desktop Entry]" || line == "[KDE Desktop Entry]";
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 1);
  }
  return false;
}

// Whether the file the path leads to (links followed) is one that opening could run.
bool runnable_target(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  const std::string head = head_of(path);
  // "MZ": a Windows program, which a desktop with a compatibility layer runs.
  return head.starts_with("#!") || head.starts_with("MZ") || is_desktop_entry(head);
}

}  // namespace

std::string expand_home(std::string_view path, std::string_view home) {
  if (path == "~" || path.starts_with("~/")) return std::string(home) + std::string(path.substr(1));
  return std::string(path);
}

bool has_url_scheme(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::optional<Result<std::string>> file_url_path(std::string_view text) {
  if (!ascii_lower(text.substr(0, 5)).starts_with("file:")) return std::nullopt;
  std::string_view rest = text.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string host = ascii_lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") {
      return Result<std::string>(Err{fmt::format("Refused to open {}: it names a file on another machine.", text)});
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/')) {
    return Result<std::string>(Err{fmt::format("Refused to open {}: a file URL needs an absolute path.", text)});
  }
  std::optional<std::string> path = percent_decoded(rest);
  if (!path) return Result<std::string>(Err{fmt::format("Refused to open {}: the URL has a broken % escape.", text)});
  return Result<std::string>(std::move(*path));
}

Result<std::string> path_to_open(std::string_view text) {
  if (std::optional<Result<std::string>> path = file_url_path(text)) return std::move(*path);
  if (has_url_scheme(text)) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fs::path(text), ec))) {
      return Err{fmt::format("Refused to open {}: only files and folders are opened here.", text)};
    }
  }
  return std::string(text);
}

std::optional<std::string> refuse_to_open(std::string_view path) {
  if (path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::string("Refused to open a path holding a line break or NUL character.");
  const std::string text(path);
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(text, ec);
  const bool launcher = has_launcher_extension(text) || (!ec && has_launcher_extension(target));
  if (launcher || runnable_target(text)) return fmt::format("Refused to open {}: opening it could run it.", text);
  return std::nullopt;
}

}  // namespace mossling
