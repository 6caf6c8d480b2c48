#include "commands/run_events.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "gateway/gateway_child.hpp"
#include "gateway/gateway_test_support.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/watchdog.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;

using Request = std::pair<std::string, std::string>;  // action, label

std::vector<Request> window_requests(const RecordingAppHandle& app) {
  std::vector<Request> out;
  for (const auto& r : app.window_requests()) out.emplace_back(r.action, r.label);
  return out;
}

TEST(HandleRunEvent, CloseHidesAndReopenShowsMain) {
  RecordingAppHandle app;
  EXPECT_EQ(handle_run_event(app, RunEvent::close_requested("main")),
            RunEventReply::prevent_default);
  EXPECT_EQ(handle_run_event(app, RunEvent::reopened()), RunEventReply::proceed);
  EXPECT_EQ(handle_run_event(app, RunEvent::exit_requested()), RunEventReply::proceed);
  EXPECT_EQ(handle_run_event(app, RunEvent{}), RunEventReply::proceed);
  std::vector<Request> expected = {{"hide", "main"}, {"show", "main"}, {"focus", "main"}};
  EXPECT_EQ(window_requests(app), expected);
}

// A client connection of ours to the gateway port: lsof lists our own pid.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LoopbackClient() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

class ExitSequence : public test::GatewayTest {
 protected:
  // The lines of the exit sequence itself (the retiring watchdog logs too).
  std::vector<std::string> sequence_lines() {
    std::vector<std::string> out;
    for (const std::string& m : test::log_messages())
      if (m.starts_with("shutdown_") || m.starts_with("stop_tunnel_process")) out.push_back(m);
    return out;
  }

  pid_t put_tunnel(const std::vector<std::string>& argv) {
    SpawnOptions o;
    o.argv = argv;
    Result<ChildProcess> child = ChildProcess::spawn(o);
    pid_t pid = child->pid();
    *app->state<ProxyServerState>().tunnel_child.lock() =
        std::make_unique<ChildProcess>(std::move(child).value());
    return pid;
  }
};

TEST_F(ExitSequence, StopsOurGatewayItsWatchdogTheTailAndTheTunnel) {
  Result<std::uint32_t> pid = spawn_gateway_child(gateway_state().child, app);
  ASSERT_TRUE(pid.ok()) << pid.error();
  start_gateway_watchdog(gateway_state(), app);
  ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
  pid_t tunnel = put_tunnel({"sleep", "30"});

  handle_run_event(*app, RunEvent::exited());

  std::vector<std::string> lines = sequence_lines();
  ASSERT_EQ(lines.size(), 8u) << fmt::format("{}", fmt::join(lines, "\n"));
  // The clean-up's own outcome varies with what lsof finds; only its form is fixed.
  EXPECT_TRUE(lines[6].starts_with("shutdown_gateway_sync: cleanup result: exit_code="))
      << lines[6];
  lines[6] = "cleanup result";
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "shutdown_gateway_child: entry",
                fmt::format("shutdown_gateway_child: killing child process PID={}", *pid),
                "shutdown_gateway_child: kill result: ok",
                "shutdown_gateway_child: wait result: signal: 9 (SIGKILL)",
                "shutdown_gateway_child: child process stopped",
                fmt::format("shutdown_gateway_sync: running cleanup command: lsof -ti :{} | xargs "
                            "kill 2>/dev/null",
                            port),
                "cleanup result", "stop_tunnel_process: killing cloudflared"}));
  EXPECT_FALSE(static_cast<bool>(*gateway_state().child->lock()));
  EXPECT_FALSE(static_cast<bool>(*app->state<ProxyServerState>().tunnel_child.lock()));
  // Reaped, so not even a zombie is left.
  EXPECT_FALSE(test::process_exists(static_cast<pid_t>(*pid)));
  EXPECT_FALSE(test::process_exists(tunnel));
  EXPECT_TRUE(gateway_state().log_tail_stop->load());
  EXPECT_TRUE((*gateway_state().watchdog_cancel.lock())->load());
  EXPECT_TRUE(test::wait_for_log("watchdog: thread exiting"));
  EXPECT_EQ(test::count_log_messages("watchdog: respawned"), 0);
  EXPECT_FALSE(loopback_port_accepts(port, 200ms));
}

// A gateway we did not start is sent SIGTERM; our own connection to it puts
// our pid on the list too, and that SIGTERM must not end us midway.
TEST_F(ExitSequence, FreesThePortFromAForeignGatewayWithoutEndingItself) {
  auto foreign = start_foreign_gateway();
  LoopbackClient client(port);
  ASSERT_TRUE(client.connected());
  pid_t tunnel = put_tunnel({"sleep", "30"});

  run_exit_sequence(*app);

  Result<std::optional<ExitStatus>> status = foreign->wait_for(5s);
  ASSERT_TRUE(status.ok() && status->has_value()) << "the foreign gateway still runs";
  EXPECT_EQ((*status)->signal(), SIGTERM);
  EXPECT_EQ(test::count_log_messages("shutdown_gateway_child: no child process to stop"), 1);
  EXPECT_EQ(test::count_log_messages("stop_tunnel_process: killing cloudflared"), 1);
  EXPECT_FALSE(test::process_exists(tunnel));
  // The process's own SIGTERM handling is back as it was.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(ExitSequence, WithoutHomeTheDefaultPortIsCleared) {
  sandbox().write_recording_program("lsof");
  ::unsetenv("HOME");
  shutdown_gateway_sync();
  EXPECT_EQ(sandbox().recorded_calls("lsof"),
            (std::vector<std::vector<std::string>>{{"-ti", ":18789"}}));
}

TEST_F(ExitSequence, AnEndedButUnreapedChildIsReapedWithItsStatus) {
  pid_t pid = put_ended_child_in_slot({"sh", "-c", "exit 6"});
  shutdown_gateway_child(gateway_state());
  EXPECT_EQ(test::count_log_messages("shutdown_gateway_child: wait result: exit status: 6"), 1);
  EXPECT_FALSE(test::process_exists(pid));
}

}  // namespace
}  // namespace mossling
