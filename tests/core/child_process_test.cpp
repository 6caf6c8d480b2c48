#include "core/child_process.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/line_reader.hpp"
#include "core/unique_fd.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only reached when the code under test hangs.
constexpr auto kHang = 20s;

SpawnOptions shell(const std::string& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.stdin_mode = Stdio::null;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  return o;
}

ChildProcess spawn_ok(const SpawnOptions& o) {
  auto child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  return std::move(child).value();
}

// True once pid is gone or only a zombie that is not ours to reap.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool wait_ended(pid_t pid) {
  auto until = Clock::now() + kHang;
  while (!process_ended(pid)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ChildProcess, BothPipesBeyondPipeBufferDoNotDeadlock) {
  // 300 KB on stderr first, then 300 KB on stdout, while 300 KB of input is
  // still being fed: a reader that took one pipe at a time would stall here.
  auto o = shell("head -c 300000 /dev/zero | tr '\\0' e >&2; cat");
  o.stdin_mode = Stdio::pipe;
  ChildProcess child = spawn_ok(o);
  CommunicateOptions c;
  c.input = std::string(300000, 'i');
  auto out = child.communicate(c);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->out, c.input);
  EXPECT_EQ(out->err, std::string(300000, 'e'));
  ASSERT_TRUE(out->status);
  EXPECT_EQ(out->status->code(), 0);
}

// The descriptors `pid` holds, by number.
std::vector<int> descriptors_of(pid_t pid) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.push_back(std::stoi(entry.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Whatever else the program holds, a child gets its three standard
// descriptors and nothing more: here a file and a listening socket opened
// without close-on-exec, as a library leaves them.
TEST(ChildProcess, AChildHoldsOnlyTheStandardDescriptors) {
  UniqueFd file(::open("/dev/null", O_RDONLY));
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(file && listener);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  for (Stdio err : {Stdio::inherit, Stdio::null, Stdio::pipe}) {
    SpawnOptions o;
    o.argv = {"cat"};
    o.stdin_mode = Stdio::pipe;
    o.stdout_mode = Stdio::pipe;
    o.stderr_mode = err;
    ChildProcess child = spawn_ok(o);
    UniqueFd in = child.take_stdin();
    UniqueFd out = child.take_stdout();
    // A line echoed: cat is past its start-up, waiting for the next one.
    ASSERT_TRUE(write_all(in.get(), "x\n").ok());
    char echoed[2];
    ASSERT_EQ(::read(out.get(), echoed, sizeof echoed), 2);
    EXPECT_EQ(descriptors_of(child.pid()), (std::vector<int>{0, 1, 2}));
    in.reset();
    EXPECT_TRUE(child.wait().ok());
  }
}

TEST(ChildProcess, ExitCodeAndSignalStatus) {
  ChildProcess exits = spawn_ok(shell("exit 7"));
  auto st = exits.wait();
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(st->code(), 7);
  EXPECT_EQ(st->signal(), std::nullopt);
  EXPECT_EQ(st->exit_code_or_one(), 7);

  ChildProcess sleeper = spawn_ok(shell("exec sleep 30"));
  ASSERT_TRUE(sleeper.kill(SIGTERM).ok());
  auto killed = sleeper.wait();
  ASSERT_TRUE(killed.ok()) << killed.error();
  EXPECT_EQ(killed->signal(), SIGTERM);
  EXPECT_EQ(killed->code(), std::nullopt);
  EXPECT_EQ(killed->exit_code_or_one(), 1);
  // Cached: every later wait answers the same without touching the pid again.
  EXPECT_EQ(sleeper.cached_status(), *killed);
  auto again = sleeper.try_wait();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *killed);
  EXPECT_EQ(sleeper.wait().value(), *killed);
}

TEST(ChildProcess, KillAfterReapingSendsNothing) {
  ChildProcess child = spawn_ok(shell("exit 3"));
  ASSERT_TRUE(child.wait().ok());
  // A kill(2) on the freed pid would fail with ESRCH (or hit a stranger).
  auto k = child.kill(SIGKILL);
  EXPECT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(child.cached_status()->code(), 3);
}

TEST(ChildProcess, ConcurrentWaitersSeeOneStatus) {
  ChildProcess child = spawn_ok(shell("sleep 0.2; exit 4"));
  std::vector<std::future<Result<ExitStatus>>> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.push_back(std::async(std::launch::async, [&child] { return child.wait(); }));
  for (auto& w : waiters) {
    auto st = w.get();
    ASSERT_TRUE(st.ok()) << st.error();  // a second reaper would get ECHILD
    EXPECT_EQ(st->code(), 4);
  }
}

TEST(ChildProcess, WaitForGivesUpAtTheDeadline) {
  ChildProcess child = spawn_ok(shell("exec sleep 30"));
  auto st = child.wait_for(20ms);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(*st, std::nullopt);
  ASSERT_TRUE(child.kill(SIGKILL).ok());
  EXPECT_EQ(child.wait()->signal(), SIGKILL);
}

TEST(ChildProcess, DaemonHoldingThePipesCannotHangCommunicate) {
  // The background sleep inherits stdout and stderr and outlives the shell.
  ChildProcess child = spawn_ok(shell("sleep 30 & echo started"));
  CommunicateOptions c;
  c.pipe_grace = 50ms;
  auto out = child.communicate(c);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->out, "started\n");
  ASSERT_TRUE(out->status);
  EXPECT_EQ(out->status->code(), 0);
  // The answer came while the sleep still held the pipes.
  EXPECT_TRUE(child.group_running());
  EXPECT_TRUE(child.kill_group(SIGKILL).ok());
}

// True once `pid` runs the program named `name` (its comm), within kHang.
bool wait_running(pid_t pid, const std::string& name) {
  auto until = Clock::now() + kHang;
  for (;;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string now;
    if (comm && std::getline(comm, now) && now == name) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// The child still runs at the deadline: it is left running, and what it wrote
// before is handed back, also when the deadline had passed before the call.
TEST(ChildProcess, DeadlineLeavesTheChildToTheCaller) {
  struct Case {
    const char* what;
    std::chrono::milliseconds deadline_after;
  } cases[] = {{"a deadline ahead", 100ms}, {"a deadline already passed", -1ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child = spawn_ok(shell("echo partial; exec sleep 30"));
    // Once the shell became the sleep, its line is in the pipe.
    ASSERT_TRUE(wait_running(child.pid(), "sleep"));
    CommunicateOptions options;
    options.deadline = Clock::now() + c.deadline_after;
    auto out = child.communicate(options);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->status, std::nullopt);
    EXPECT_EQ(out->out, "partial\n");
    ASSERT_TRUE(child.kill_group(SIGKILL).ok());
    EXPECT_EQ(child.wait()->signal(), SIGKILL);
  }
}

TEST(ChildProcess, KillGroupEndsEverythingTheChildStarted) {
  ChildProcess child = spawn_ok(shell("sleep 30 & echo $!; sleep 30 & echo $!; wait"));
  UniqueFd out = child.take_stdout();
  LineReader lines(out.get());
  std::vector<pid_t> grandchildren;
  std::string line;
  while (grandchildren.size() < 2 && lines.next(line)) grandchildren.push_back(std::stoi(line));
  ASSERT_EQ(grandchildren.size(), 2u);
  EXPECT_EQ(::getpgid(grandchildren[0]), child.pid());
  EXPECT_TRUE(child.group_running());

  ASSERT_TRUE(child.kill_group(SIGKILL).ok());
  EXPECT_EQ(child.wait()->signal(), SIGKILL);
  for (pid_t pid : grandchildren) EXPECT_TRUE(wait_ended(pid)) << pid;
  // The orphaned grandchildren may stay unreaped zombies; they do not count.
  EXPECT_FALSE(child.group_running());
}

// Field 5 (group) and 6 (session) of /proc/<pid>/stat, as "group session".
std::string group_and_session(const ChildProcess& child) {
  std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string state, ppid, group, session;
  rest >> state >> ppid >> group >> session;
  return group + " " + session;
}

TEST(ChildProcess, GroupAndSessionChoices) {
  auto o = shell("exec sleep 30");
  std::string mine = std::to_string(::getpgrp()) + " " + std::to_string(::getsid(0));
  o.own_process_group = false;
  ChildProcess same = spawn_ok(o);
  o.own_process_group = true;
  ChildProcess grouped = spawn_ok(o);
  o.new_session = true;
  ChildProcess session = spawn_ok(o);
  std::string pid_g = std::to_string(grouped.pid()), pid_s = std::to_string(session.pid());
  EXPECT_EQ(group_and_session(same), mine);
  EXPECT_EQ(group_and_session(grouped), pid_g + " " + std::to_string(::getsid(0)));
  EXPECT_EQ(group_and_session(session), pid_s + " " + pid_s);
  for (ChildProcess* c : {&same, &grouped, &session}) {
    EXPECT_TRUE(c->kill(SIGKILL).ok());
    EXPECT_TRUE(c->wait().ok());
  }
}

TEST(ChildProcess, EnvironmentWorkingDirectoryAndSignals) {
  ::setenv("MOSSLING_TEST_DROPPED", "x", 1);
  auto o = shell("echo \"$MOSSLING_TEST_SET:${MOSSLING_TEST_DROPPED-unset}:$(pwd)\"; "
                 "grep SigIgn /proc/self/status");
  o.env = {{"MOSSLING_TEST_SET", "value"}, {"MOSSLING_TEST_DROPPED", std::nullopt}};
  o.cwd = "/";
  auto out = spawn_ok(o).communicate();
  ::unsetenv("MOSSLING_TEST_DROPPED");
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string head = "value:unset:/\nSigIgn:\t";
  ASSERT_TRUE(out->out.starts_with(head)) << out->out;
  // SIGPIPE is ignored here; the child must get it back at its default.
  unsigned long long ignored = std::stoull(out->out.substr(head.size()), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << out->out;
}

TEST(ChildProcess, ProgramIsFoundOnTheChildsPath) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "exit 5"};
  o.env = {{"PATH", "/nonexistent:/bin"}};
  auto st = spawn_ok(o).wait();
  EXPECT_EQ(st->code(), 5);
}

TEST(ChildProcess, SpawnFailuresAreErrorTexts) {
  SpawnOptions missing;
  missing.argv = {"mossling-no-such-program"};
  auto a = ChildProcess::spawn(missing);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");

  SpawnOptions bad_dir = shell("true");
  bad_dir.cwd = "/nonexistent-dir";
  auto b = ChildProcess::spawn(bad_dir);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "No such file or directory (os error 2)");

  // The child would see the line cut at the NUL, its quote left open.
  const std::string marker = ::testing::TempDir() + "/nul-ran";
  std::filesystem::remove(marker);
  SpawnOptions nul = shell(std::string("touch ") + marker + " #'a" + std::string(1, '\0') + "b'");
  auto c = ChildProcess::spawn(nul);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "an argument holds a NUL character");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ChildProcess, ADroppedChildIsReapedInTheBackground) {
  pid_t pid;
  {
    ChildProcess child = spawn_ok(shell("sleep 0.1"));
    pid = child.pid();
  }
  // Reaped means the pid is gone entirely, not a zombie of ours.
  auto until = Clock::now() + kHang;
  while (::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0 && Clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_NE(::access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace mossling
