/*
 * Answers what the page asks about the program itself: debug mode, the name of the folder it runs
 * in, and whether it runs from an install location. The commands at the end gather the process's
 * state (environment, working directory, executable link) and pass it to app_dir_name and
 * running_from_applications, which take it as parameters. A value that can't be read becomes "",
 * or false, and does not reject the call.
 */
#include "app/app_commands.hpp"

#include <unistd.h>

#include <vector>

#include "core/env.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Component-wise prefix test: /Applications/X.app is under /Applications,
// /ApplicationsOld/X.app is not. A path is under itself.
bool lies_under(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing "/" of the prefix
    // Running out of path first is a mismatch: /usr is not under /usr/local.
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::optional<fs::path> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

// A home-relative prefix as written and, when the home folder is reached
// through a symbolic link, as the canonical executable path would show it.
void add_home_prefix(std::vector<fs::path>& prefixes, const fs::path& prefix) {
  prefixes.push_back(prefix);
  std::error_code ec;
  // canonical needs an existing path, so a missing folder leaves just the prefix as written.
  fs::path canonical = fs::canonical(prefix, ec);
  if (!ec && canonical != prefix) prefixes.push_back(canonical);
}

}  // namespace

std::string app_dir_name(const std::optional<fs::path>& cwd) {
  if (!cwd) return "";
  fs::path dir = *cwd;
  // /work/demo/src-shell gives "demo"; /src-shell steps up to the root, whose filename is empty,
  // and gives "".
  if (dir.filename() == kDevSourceFolderName && dir.has_parent_path() &&
      dir.parent_path() != dir) {
    dir = dir.parent_path();
  }
  return utf8_lossy(dir.filename().string());
}

bool running_from_applications(const std::optional<fs::path>& exe,
                               const std::optional<std::string>& home) {
  if (!exe) return false;
  std::error_code ec;
  fs::path path = fs::canonical(*exe, ec);
  // The file may be gone, for example replaced while the program runs; the path is then compared
  // as given.
  if (ec) path = *exe;

  std::vector<fs::path> prefixes = {"/Applications", "/usr", "/usr/local", "/opt"};
  if (home) {
    add_home_prefix(prefixes, fs::path(*home) / "Applications");
    add_home_prefix(prefixes, fs::path(*home) / ".local");
  }
  for (const fs::path& prefix : prefixes) {
    // With an empty home the prefix as written is the relative "Applications", which is skipped
    // here.
    if (prefix.is_absolute() && lies_under(path, prefix)) return true;
  }
  return false;
}

namespace commands {

Result<json> is_debug_mode(CommandContext&) {
  Result<EnvSnapshot> snap = read_env_snapshot();
  return json(snap.ok() && snap->debug);
}

Result<json> get_app_dir_name(CommandContext&) { return json(app_dir_name(current_dir())); }

Result<ordered_json> get_app_environment(CommandContext&) {
  bool r = running_from_applications(executable_path(), home_text());
  ordered_json answer;
  answer["isDev"] = false;
  answer["updatesEnabled"] = r;
  answer["runningFromApplications"] = r;
  return answer;
}

}  // namespace commands
}  // namespace mossling
