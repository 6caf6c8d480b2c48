#include "desktop/desktop_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/child_process.hpp"

namespace mossling::test {

CommandResult command_result_of(const CallOutcome& out) {
  EXPECT_TRUE(out.ok) << out.text;
  if (!out.ok || !out.value.is_object()) return {};
  return {out.value.value("command", ""), out.value.value("output", ""), out.value.value("exit_code", 0)};
}

void use_only_programs(const Sandbox& sandbox, std::initializer_list<const char*> system_programs) {
  const std::filesystem::path tools = sandbox.root() / "tools";
  std::filesystem::create_directories(tools);
  for (const char* name : system_programs) {
    Result<std::string> found = find_program(name);
    std::error_code ec;
    if (found) std::filesystem::create_symlink(*found, tools / name, ec);
  }
  const std::string path = sandbox.bin().string() + ":" + tools.string();
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace mossling::test
