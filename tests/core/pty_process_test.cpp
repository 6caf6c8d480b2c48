#include "core/pty_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "core/timing.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;

PtyProcess spawn_sh(const std::string& script) {
  Result<PtyProcess> child = PtyProcess::spawn({"/bin/sh", "-c", script});
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

std::string run_collecting(PtyProcess& child, Result<ExitStatus>& status,
                           const std::optional<PtyProcess::Typing>& typing = std::nullopt) {
  std::string shown;
  status = child.run_to_end([&](std::string_view s) { shown += s; }, typing);
  return shown;
}

TEST(PtyProcess, ChildRunsOnATerminalAndItsExitStatusComesBack) {
  PtyProcess child = spawn_sh("[ -t 0 ] && [ -t 1 ] && echo on-a-terminal; exit 3");
  Result<ExitStatus> status = Err("not run");
  std::string shown = run_collecting(child, status);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->code(), 3);
  // The terminal turns each line feed into CR LF, as script(1) records it.
  EXPECT_EQ(shown, "on-a-terminal\r\n");
}

TEST(PtyProcess, TypingRepeatsUntilTheChildHasEnded) {
  // Two Enters: the first at once, the second one interval later.
  PtyProcess child = spawn_sh("read a; echo first; read b; echo second");
  Result<ExitStatus> status = Err("not run");
  std::string shown = run_collecting(child, status, PtyProcess::Typing{"\n", 100ms});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code(), 0);
  EXPECT_NE(shown.find("first\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("second\r\n"), std::string::npos) << shown;
}

TEST(PtyProcess, SignalledChildAndLargeOutputAreBothSeen) {
  PtyProcess child = spawn_sh("head -c 300000 /dev/zero | tr '\\0' x; echo; kill -TERM $$");
  Result<ExitStatus> status = Err("not run");
  std::string shown = run_collecting(child, status);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal(), SIGTERM);
  EXPECT_EQ(static_cast<long>(std::count(shown.begin(), shown.end(), 'x')), 300000);
}

// Something the child started that keeps the terminal must not hold us
// longer than the grace after the child itself has gone.
TEST(PtyProcess, LeftoverHolderOfTheTerminalIsNotWaitedFor) {
  Timing saved = timing();
  timing().child_pipe_grace = 200ms;
  // The leftover ignores the hang-up that the shell's exit sends it.
  PtyProcess child = spawn_sh("trap '' HUP; sleep 30 & echo started $!");
  Result<ExitStatus> status = Err("not run");
  std::string shown = run_collecting(child, status);
  timing() = saved;
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code(), 0);
  ASSERT_TRUE(shown.starts_with("started ") && shown.ends_with("\r\n")) << shown;
  const pid_t leftover = std::stoi(shown.substr(8));
  // The run ended while the leftover still held the terminal.
  EXPECT_EQ(::kill(leftover, 0), 0);
  ::kill(leftover, SIGKILL);
}

TEST(PtyProcess, DroppedChildIsKilledAndReaped) {
  pid_t pid = 0;
  {
    PtyProcess child = spawn_sh("sleep 30");
    pid = child.pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0) << "still there (or a zombie)";
}

TEST(PtyProcess, MissingProgramEndsWith127) {
  Result<PtyProcess> child = PtyProcess::spawn({"/nonexistent/program"});
  ASSERT_TRUE(child.ok());
  Result<ExitStatus> status = child->run_to_end([](std::string_view) {});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code(), 127);
}

}  // namespace
}  // namespace mossling
