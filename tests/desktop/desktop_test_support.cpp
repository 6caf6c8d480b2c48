/*
 * Helpers for suites that run fake programs: they unpack command records, watch processes through
 * files and /proc, and narrow PATH.
 */
#include "desktop/desktop_test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

#include "core/child_process.hpp"
#include "support/eventually.hpp"

namespace mossling::test {

CommandResult command_result_of(const CallOutcome& out) {
  EXPECT_TRUE(out.ok) << out.text;
  if (!out.ok || !out.value.is_object()) return {};
  // Fields missing from the record become empty texts and 0.
  return {out.value.value("command", ""), out.value.value("output", ""), out.value.value("exit_code", 0)};
}

pid_t read_pid_file(const std::filesystem::path& file) {
  pid_t pid = 0;
  eventually([&] {
    pid = static_cast<pid_t>(std::atoi(read_file(file).c_str()));
    return pid > 0;
  }, std::chrono::seconds(5));
  return pid;
}

bool process_alive(pid_t pid) {
  // /proc/<pid>/stat: "pid (name) state ..."; the name may hold blanks.
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  // The last parenthesis ends the name, which may contain some itself: in "7 (a) b) Z" the state
  // is two places after it. Z is a zombie.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

ScopedKill::~ScopedKill() {
  // kill with 0 would hit the test's own process group.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void use_only_programs(const Sandbox& sandbox, std::initializer_list<const char*> system_programs) {
  const std::filesystem::path tools = sandbox.root() / "tools";
  std::filesystem::create_directories(tools);
  for (const char* name : system_programs) {
    Result<std::string> found = find_program(name);
    std::error_code ec;
    if (found) std::filesystem::create_symlink(*found, tools / name, ec);
  }
  // The bin folder comes first so that fakes hide linked programs of the same name.
  const std::string path = sandbox.bin().string() + ":" + tools.string();
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace mossling::test
