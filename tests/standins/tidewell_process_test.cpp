// Process behaviour the app relies on: the gateway's own start-up and exit,
// the WhatsApp login's end, and a restart that lets its caller finish.
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

// Gone, or only waiting to be reaped by whoever adopted it.
bool gone(pid_t pid) {
  // Signal 0 is not delivered; it only checks that the pid exists. A zombie still does, so success
  // here leads on to its state in /proc.
  if (::kill(pid, 0) != 0) return true;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The line reads pid (name) state, and the name may itself hold spaces or parentheses, so the
  // search starts from the end: in "41 (a) b) Z 1" the state is two places after the last one.
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// The port is fixed in the file, so each gateway started on this home, directly or by a restart,
// uses the same one.
void write_port(const fs::path& home, std::uint16_t port) {
  write_file(home / ".tidewell" / "tidewell.json", "{\"gateway\": {\"port\": " + std::to_string(port) + "}}");
}

TEST(WhatsAppLogin, WritesCredentialsAndExitsZero) {
  TempDir home;
  auto r = run({TIDEWELL_BIN, "channels", "login", "--channel", "whatsapp"},
               base_env(home.path(), {{"TIDEWELL_FAKE_LOGIN_DELAY_MS", "0"}}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Waiting for WhatsApp connection..."), std::string::npos);
  EXPECT_NE(r.out.find("✅ Linked! Credentials saved."), std::string::npos);
  EXPECT_NE(r.err.find("warn: "), std::string::npos);
  fs::path creds = home.path() / ".tidewell/credentials/whatsapp/default/creds.json";
  ASSERT_TRUE(fs::is_regular_file(creds));
  // Two bytes is the length of {}, the shortest JSON object.
  EXPECT_GE(fs::file_size(creds), 2u);
}

TEST(WhatsAppLogin, HangingLoginDiesOnSigterm) {
  TempDir home;
  Child login({TIDEWELL_BIN, "channels", "login", "--channel", "whatsapp"},
              base_env(home.path(), {{"TIDEWELL_FAKE_LOGIN_HANG", "1"}}));
  // Waits up to about two seconds for the prompt, so that the signal hits a login that is already
  // hanging and not one still starting up.
  for (int i = 0; i < 200 && login.output().find("Scan the QR code") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(::kill(login.pid(), SIGTERM), 0);
  auto status = login.wait(5s);
  ASSERT_TRUE(status.has_value());
  // The signal itself must end the process: a handler that exits with a code would make
  // WIFSIGNALED false.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_FALSE(fs::exists(home.path() / ".tidewell/credentials/whatsapp/default/creds.json"));
}

TEST(GatewayProcess, BusyPortAndCrashKnobExitOneAtOnce) {
  TempDir home;
  std::uint16_t port = free_loopback_port();
  write_port(home.path(), port);
  Child first({TIDEWELL_BIN, "gateway"}, base_env(home.path()));
  ASSERT_TRUE(wait_for_port(port, 5s));

  // first still holds the port. A gateway that kept trying would be killed after 5 s and give -1
  // instead of 1.
  auto busy = run({TIDEWELL_BIN, "gateway"}, base_env(home.path()), "", 5s);
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.err, "Gateway failed to start: port " + std::to_string(port) + " already in use\n");

  auto crash = run({TIDEWELL_BIN, "gateway"}, base_env(home.path(), {{"TIDEWELL_FAKE_GATEWAY_MODE", "crash"}}), "", 5s);
  EXPECT_EQ(crash.exit_code, 1);
  EXPECT_NE(first.output().find("listening on ws://127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST(GatewayProcess, RestartReturnsWhileTheDaemonKeepsRunning) {
  TempDir home;
  std::uint16_t port = free_loopback_port();
  write_port(home.path(), port);
  Env env = base_env(home.path());
  // The runner reads the shell's output to its end: a daemon holding the pipe
  // would keep it open until the runner's limit.
  auto r = run({"/bin/zsh", "-lc", "tidewell gateway restart 2>&1"}, env, "", 10s);
  EXPECT_FALSE(r.cut_off) << "the output did not end with the command";
  ASSERT_EQ(r.exit_code, 0) << r.out;
  pid_t first = std::stoi(read_file(home.path() / ".tidewell/gateway.pid"));
  EXPECT_EQ(r.out, "Gateway service not running; started (pid " + std::to_string(first) + ").\n");
  EXPECT_TRUE(wait_for_port(port, 2s));

  // Now a daemon is running, so the same command must replace it and say so with the new pid.
  r = run({"/bin/zsh", "-lc", "tidewell gateway restart 2>&1"}, env, "", 10s);
  EXPECT_FALSE(r.cut_off) << "the output did not end with the command";
  ASSERT_EQ(r.exit_code, 0) << r.out;
  pid_t second = std::stoi(read_file(home.path() / ".tidewell/gateway.pid"));
  EXPECT_EQ(r.out, "Gateway restarted (pid " + std::to_string(second) + ").\n");
  // There is no wait before this check, so the command must not return until the old process has
  // ended.
  EXPECT_TRUE(gone(first));
  // No Child object owns this daemon, so the test has to kill it itself or it would outlive the
  // test.
  EXPECT_FALSE(gone(second));
  ::kill(second, SIGKILL);
}

}  // namespace
}  // namespace standin_test
