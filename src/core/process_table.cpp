/*
 * Answers questions about processes by reading text under /proc afresh on each call, keeping no
 * state in between. One process's stat line is parsed into an entry; the walk over all processes
 * does this for each numeric folder, the group walk filters that walk, and the group check is a
 * group walk that stops at its first member. A process may end between being listed and being
 * read, so an entry that cannot be read is passed over.
 */
#include "core/process_table.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace mossling {

namespace fs = std::filesystem;

namespace {

// An environment is a few kilobytes; one that is not is no process of ours.
constexpr std::size_t kMaxEnvironmentBytes = 1 << 20;

bool all_digits(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice threads itrealvalue
  // starttime ...": the command name may hold blanks and parentheses, so the
  // fields are read after its last ')'.
  const std::size_t close = text.rfind(')');
  // A blank and the state letter follow the ')', so the letter sits at close + 2: in "7 (a) b) S 1
  // ..." the last ')' is the one after b, and S is two further on.
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.state = text[close + 2];
  const char* at = text.c_str() + close + 3;
  char* end = nullptr;
  long long fields[19] = {};  // ppid .. starttime
  // strtoll skips the blanks before a number and leaves `end` behind it. When it has not moved
  // there was no number, so a line cut short gives nothing rather than zeros.
  for (long long& field : fields) {
    field = std::strtoll(at, &end, 10);
    if (end == at) return std::nullopt;
    at = end;
  }
  entry.parent = static_cast<pid_t>(fields[0]);
  entry.group = static_cast<pid_t>(fields[1]);
  entry.session = static_cast<pid_t>(fields[2]);
  entry.start_ticks = static_cast<std::uint64_t>(fields[18]);
  return entry;
}

void for_each_process(const std::function<bool(const ProcessEntry&)>& visit) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!all_digits(name)) continue;
    std::optional<ProcessEntry> entry = read_process(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
    if (entry && entry->running() && !visit(*entry)) return;
  }
}

void for_each_group_member(pid_t group, const std::function<bool(const ProcessEntry&)>& visit) {
  // Processes outside the group answer true without reaching `visit`, so only a member's false
  // ends the walk.
  for_each_process([&](const ProcessEntry& entry) { return entry.group != group || visit(entry); });
}

bool process_group_running(pid_t group) {
  bool found = false;
  for_each_group_member(group, [&](const ProcessEntry&) {
    found = true;
    return false;
  });
  return found;
}

std::optional<std::string> process_environment_value(pid_t pid, std::string_view name) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::string all;
  all.resize(kMaxEnvironmentBytes);
  in.read(all.data(), static_cast<std::streamsize>(all.size()));
  // Cut to what was really read; whatever lies past the limit is not searched.
  all.resize(static_cast<std::size_t>(in.gcount()));
  const std::string prefix = std::string(name) + "=";
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    // Entries are NAME=value, each ended by a zero byte. The '=' in the prefix keeps a search for
    // PATH from matching PATHS=x; the first match wins, and its value may be empty.
    if (std::string_view(all).substr(at, end - at).starts_with(prefix))
      return all.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace mossling
