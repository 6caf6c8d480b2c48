// ChildProcess::group_running: a scan of /proc for the group's members.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/child_process.hpp"
#include "core/child_process_state.hpp"

namespace mossling {

namespace {

// From /proc/<pid>/stat: "pid (comm) state ppid pgrp ..."; the command name
// may hold blanks and parentheses, so the fields are read after its last ')'.
bool running_member(const std::filesystem::path& stat_file, pid_t group) {
  std::ifstream in(stat_file);
  std::string text;
  if (!std::getline(in, text)) return false;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  char* end = nullptr;
  const char* fields = text.c_str() + close + 3;
  std::strtol(fields, &end, 10);  // ppid
  const long pgrp = std::strtol(end, nullptr, 10);
  return pgrp == group && state != 'Z' && state != 'X';
}

}  // namespace

bool ChildProcess::group_running() const {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (running_member(it->path() / "stat", state_->pid)) return true;
  }
  return false;
}

}  // namespace mossling
