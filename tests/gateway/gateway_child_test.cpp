#include "gateway/gateway_child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "core/env.hpp"
#include "core/unique_fd.hpp"
#include "gateway/gateway_test_support.hpp"
#include "gateway/health_probe.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> relayed(RecordingAppHandle& app) {
  std::vector<std::string> lines;
  for (const auto& e : app.events_named("gateway-log-line")) lines.push_back(e.payload);
  return lines;
}

// What the output reader relays of what `write` writes into its pipe, read
// while it is written (more than a pipe holds only completes that way).
std::vector<std::string> relay_written(const std::function<void(int)>& write) {
  RecordingAppHandle app;
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  std::thread reader([&] { relay_gateway_output(app, read_end.get()); });
  write(write_end.get());
  write_end.reset();
  reader.join();
  return relayed(app);
}

TEST(RelayGatewayOutput, StripsCarriageReturnsAndKeepsTheLastPiece) {
  EXPECT_EQ(relay_written([](int fd) { ASSERT_TRUE(write_all(fd, "one\r\ntwo\n\nthree\r\nlast").ok()); }),
            (std::vector<std::string>{"one", "two", "", "three", "last"}));
}

// A gateway that prints megabytes without a line feed gives the page one line
// of 64 KiB that says how long it was, not one event of its whole output.
TEST(RelayGatewayOutput, ALongLineIsCutAt64KiB) {
  const std::vector<std::string> lines = relay_written([](int fd) {
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(write_all(fd, chunk).ok());
    ASSERT_TRUE(write_all(fd, "\r\nnext\n").ok());
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("{}\u2026 (line cut at 64 KiB of 8388608 bytes)", std::string(64 * 1024, 'x')));
  EXPECT_EQ(lines[1], "next");
}

// After a line that is not UTF-8 nothing more is relayed, but the pipe is
// still drained: the gateway can go on writing without blocking or EPIPE.
TEST(RelayGatewayOutput, StopsRelayingAtInvalidUtf8ButKeepsDraining) {
  const std::vector<std::string> lines = relay_written([](int fd) {
    ASSERT_TRUE(write_all(fd, "before\n\xff\xfe bad\nafter\n").ok());
    // Far more than a pipe holds.
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(write_all(fd, chunk + "\n").ok());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"before"}));
}

TEST(ExitStatusText, CodeOrSignal) {
  EXPECT_EQ(exit_status_text(ExitStatus::from_wait_status(3 << 8)), "exit status: 3");
  EXPECT_EQ(exit_status_text(ExitStatus::from_wait_status(SIGKILL)), "signal: 9 (SIGKILL)");
}

class GatewayChild : public test::GatewayTest {};

// A record the slot still holds is killed and reaped when a new child
// replaces it: never a second gateway, never a zombie.
TEST_F(GatewayChild, ReplacedChildIsKilledAndReaped) {
  pid_t old = put_child_in_slot({"sleep", "30"});
  Result<std::uint32_t> pid = spawn_gateway_child(gateway_state().child, app);
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(old); }))
      << "the replaced child is still there (or a zombie)";
  EXPECT_EQ((*gateway_state().child->lock())->pid(), static_cast<pid_t>(*pid));
  EXPECT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
}

// The login shell cannot be started at all (an environment the system refuses to
// hand over, as it refuses it to root): an error answer and an ERROR line.
TEST_F(GatewayChild, ShellThatCannotStartIsASpawnFailure) {
  ::setenv("MOSSLING_TEST_HUGE", std::string(200 * 1024, 'x').c_str(), 1);
  Result<std::uint32_t> pid = spawn_gateway_child(gateway_state().child, app);
  ::unsetenv("MOSSLING_TEST_HUGE");
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error(), "Failed to spawn tidewell gateway: Argument list too long (os error 7)");
  std::vector<json> lines = test::log_lines_containing("spawn_gateway_child: failed: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["l"], "ERROR");
  EXPECT_EQ(*gateway_state().child->lock(), nullptr);
}

// With the runtimes folder set, the gateway is found through the prefix
// alone, and the log line shows the prefix with the keyring password masked.
TEST_F(GatewayChild, FoundThroughThePrefixWhosePasswordIsMasked) {
  test::expect_in_fresh_process([this] {
    std::vector<std::string> problems;
    // A password the prefix has to escape; read once, so set before first use.
    ::setenv("MOSSLING_GOG_KEYRING_PASSWORD", "pq\"zz$Kv7w", 1);
    runtimes_dir_slot().set(MOSSLING_TEST_RUNTIMES_DIR);
    fs::remove(sandbox().bin() / "tidewell");
    Result<std::uint32_t> pid = spawn_gateway_child(gateway_state().child, app);
    if (!pid) return std::vector<std::string>{pid.error()};
    if (!test::eventually([&] { return loopback_port_accepts(port, 200ms); }))
      problems.push_back("the gateway never listened");
    std::vector<json> lines = test::log_lines_containing("spawn_gateway_child: cmd=");
    if (lines.size() != 1) return std::vector<std::string>{"no cmd= line"};
    const std::string m = lines[0]["m"];
    if (gog_keyring_password() != "pq\"zz$Kv7w") problems.push_back("setting not taken");
    if (m.find("Kv7w") != std::string::npos) problems.push_back("password logged: " + m);
    if (m.find("export GOG_KEYRING_PASSWORD=\"***\"") == std::string::npos)
      problems.push_back("mask missing: " + m);
    if (!m.ends_with("; exec command tidewell gateway 2>&1")) problems.push_back("line: " + m);
    auto slot = gateway_state().child->lock();
    (void)(*slot)->kill(SIGKILL);
    (void)(*slot)->wait();
    slot->reset();
    return problems;
  });
}

TEST_F(GatewayChild, KillAndReapLogsEachStep) {
  pid_t pid = put_child_in_slot({"sleep", "30"});
  {
    auto slot = gateway_state().child->lock();
    kill_and_reap_child("some_caller", **slot);
    slot->reset();
  }
  EXPECT_FALSE(test::process_exists(pid));
  std::vector<std::string> m = test::log_messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], fmt::format("some_caller: killing child process PID={}", pid));
  EXPECT_EQ(m[1], "some_caller: kill result: ok");
  EXPECT_EQ(m[2], "some_caller: wait result: signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace mossling
