/*
 * Gives a test its own folders and environment, and puts the old ones back afterwards. The
 * constructor saves the environment before changing it; the destructor restores it, leaves the
 * temporary tree and deletes that. Fake programs are shell scripts in the folder that leads PATH,
 * and the recording ones write one file per run, which recorded_calls reads back. Environment and
 * working directory belong to the whole process, so sandboxes may nest but must not overlap in
 * other ways.
 */
#include "support/sandbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

// Variables that change what the program does: ours, the gateway's, and the
// ones start-up sets for the bundled tools.
bool is_cleared_variable(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"MOSSLING_", "TIDEWELL_", "GOG_"};
  static constexpr std::string_view kNames[] = {"NEXT_PUBLIC_AUTH_SERVER_URL", "AUTH_SERVER_URL",
                                                "BUN_INSTALL", "NPM_CONFIG_PREFIX",
                                                "GIT_EXEC_PATH"};
  for (std::string_view p : kPrefixes)
    if (name.substr(0, p.size()) == p) return true;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::vector<std::pair<std::string, std::string>> current_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

fs::path make_temp_root() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = fmt::format("{}/mossling-test-XXXXXX", base && *base ? base : "/tmp");
  // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links, so that paths compare equal to those a program reports after
  // resolving them itself.
  return fs::canonical(pattern);
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replace_marks(std::string text, std::string_view mark, std::string_view value) {
  // The search goes on after the inserted value, so a value that contains the mark is not replaced
  // again.
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

Sandbox::Sandbox() : saved_env_(current_environment()) {
  std::error_code ec;
  saved_cwd_ = fs::current_path(ec);
  root_ = make_temp_root();
  home_ = root_ / "home";
  tmp_ = root_ / "tmp";
  bin_ = root_ / "bin";
  calls_ = root_ / "calls";
  for (const fs::path& dir : {home_, tmp_, bin_, calls_}) fs::create_directories(dir);

  // Walks the saved copy, since unsetenv changes the live environ array.
  for (const auto& [name, value] : saved_env_)
    if (is_cleared_variable(name)) ::unsetenv(name.c_str());
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("TMPDIR", tmp_.c_str(), 1);
  const char* path = std::getenv("PATH");
  // The old PATH stays behind the sandbox's folder, so programs without a fake are still found.
  std::string new_path = bin_.string() + ":" + (path ? path : "/usr/bin:/bin");
  ::setenv("PATH", new_path.c_str(), 1);
}

Sandbox::~Sandbox() {
  ::clearenv();
  for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
  std::error_code ec;
  // Comes before the removal, as a test may have changed into a folder that is about to go.
  if (!saved_cwd_.empty()) fs::current_path(saved_cwd_, ec);
  // Tests may leave read-only folders behind; make everything removable first.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Permissions are added before the iterator steps into the folder, so the walk itself can go
    // on. Links are left out because is_directory follows them and the change would reach a target
    // outside the sandbox.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // Errors land in ec, because an exception must not leave a destructor.
  fs::remove_all(root_, ec);
}

fs::path Sandbox::write_program(std::string_view name, std::string_view body) {
  fs::path file = bin_ / std::string(name);
  // Often a link to a shared stand-in: replaced, never written through.
  std::error_code ec;
  fs::remove(file, ec);
  write_file(file, fmt::format("#!/bin/sh\n{}\n", body));
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return file;
}

// The script ends every argument with a NUL byte, so spaces, newlines and empty arguments survive.
// A run without arguments still leaves an empty file and so counts as a call. The process id in
// the name keeps apart runs that share a time stamp.
fs::path Sandbox::write_recording_program(std::string_view name, std::string_view stdout_text,
                                          int exit_code) {
  fs::path dir = calls_ / std::string(name);
  fs::create_directories(dir);
  // One file per run, named by the time of the run so that a sort gives the
  // order; written aside and renamed so a reader never sees half a record.
  std::string body = fmt::format(
      "f={}/$(date +%s%N).$$\n"
      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.part\" && mv \"$f.part\" \"$f\"\n"
      "printf '%s' {}\n"
      "exit {}",
      shell_quote(dir.string()), shell_quote(stdout_text), exit_code);
  return write_program(name, body);
}

std::vector<std::vector<std::string>> Sandbox::recorded_calls(std::string_view name) const {
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing folder only sets ec and yields no entries, so a program that was never written or
  // run gives an empty list.
  for (const auto& entry : fs::directory_iterator(calls_ / std::string(name), ec)) {
    if (entry.path().extension() != ".part") files.push_back(entry.path());
  }
  // Names start with seconds and nine-digit nanoseconds, so they have equal length and text order
  // is time order.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> calls;
  for (const fs::path& file : files) {
    std::string data = read_file(file);
    std::vector<std::string> args;
    size_t start = 0;
    // Each NUL closes one argument: "a", NUL, NUL, "b", NUL gives a, an empty text and b.
    for (size_t nul = data.find('\0'); nul != std::string::npos; nul = data.find('\0', start)) {
      args.push_back(data.substr(start, nul - start));
      start = nul + 1;
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

}  // namespace mossling::test
