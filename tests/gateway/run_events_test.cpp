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
#include "gateway/port_listeners.hpp"
#include "gateway/watchdog.hpp"
#include "proxy/tunnel.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
    *tunnel_state(app->state<ProxyServerState>()).child.lock() =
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
                fmt::format("shutdown_gateway_sync: running cleanup command: lsof -nP -t -iTCP:{} -sTCP:LISTEN",
                            port),
                "cleanup result", "stop_tunnel_process: killing cloudflared"}));
  EXPECT_FALSE(static_cast<bool>(*gateway_state().child->lock()));
  EXPECT_FALSE(static_cast<bool>(*tunnel_state(app->state<ProxyServerState>()).child.lock()));
  // Reaped, so not even a zombie is left.
  EXPECT_FALSE(test::process_exists(static_cast<pid_t>(*pid)));
  EXPECT_FALSE(test::process_exists(tunnel));
  EXPECT_TRUE((*gateway_state().log_tail_stop.lock())->load());
  EXPECT_TRUE((*gateway_state().watchdog_cancel.lock())->load());
  EXPECT_TRUE(test::wait_for_log("watchdog: thread exiting"));
  EXPECT_EQ(test::count_log_messages("watchdog: respawned"), 0);
  EXPECT_FALSE(loopback_port_accepts(port, 200ms));
}

TEST(PortListeners, AGatewayIsKnownByItsCommandLine) {
  const struct {
    std::vector<std::string> argv;
    bool gateway;
  } cases[] = {
      {{"tidewell", "gateway"}, true},
      {{"/opt/app/runtimes/node/bin/tidewell", "gateway", "--port", "18789"}, true},
      {{"node", "/opt/app/runtimes/node/bin/tidewell", "gateway"}, true},
      {{"tidewell", "gateway", "restart"}, true},
      {{"tidewell", "config", "get", "gateway"}, false},
      {{"tidewell"}, false},
      {{"/usr/bin/python3", "-m", "http.server", "18789"}, false},
      {{"webserver", "gateway"}, false},
      {{"tidewell-helper", "gateway"}, false},
      {{"node", "tidewell.js", "gateway"}, false},
      {{"/usr/bin/node", "--max-old-space-size=4096", "/opt/tidewell", "gateway"}, true},
      {{"ssh", "-N", "-L", "18789:localhost:18789", "host", "tidewell", "gateway"}, false},
      {{"bash", "-c", "tidewell gateway"}, false},
      {{"python3", "proxy.py", "tidewell", "gateway"}, false},
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_tidewell_gateway_command(c.argv), c.gateway) << fmt::format("{}", fmt::join(c.argv, " "));
  EXPECT_EQ(parse_process_ids("4242\n17\n\nlsof: WARNING\n-1\n0\n12a\n99999999999\n8"),
            (std::vector<pid_t>{4242, 17, 8}));
}

// A process that holds a connection to the gateway's port, as a terminal
// client or a browser page would.
test::OwnedChild connected_client(const test::Sandbox& sandbox, std::uint16_t port) {
  const fs::path ready = sandbox.root() / "client-connected";
  fs::remove(ready);
  SpawnOptions o;
  o.argv = {"bash", "-c",
            fmt::format("exec 3<>/dev/tcp/127.0.0.1/{} && : > '{}' && exec sleep 30", port, ready.string())};
  o.at_quit = AtQuit::leave;  // another program's, as far as the quit knows
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  test::OwnedChild owned(new ChildProcess(std::move(child).value()));
  EXPECT_TRUE(test::eventually([&] { return fs::exists(ready); })) << "the client did not connect";
  return owned;
}

// How a process ended once we kill it ourselves: a SIGTERM sent to it before
// stays its end, whatever comes after.
std::optional<int> ending_signal(ChildProcess& child) {
  (void)child.kill(SIGKILL);
  Result<ExitStatus> status = child.wait();
  if (!status) return std::nullopt;
  return status->signal();
}

// Quitting ends a gateway that listens on the gateway port, one we did not
// start included, and nothing else: never a client of it (a terminal, a
// browser page, our own connection), never another program that listens
// there, which is logged and left.
TEST_F(ExitSequence, EndsOnlyAGatewayThatListensOnThePort) {
  const fs::path other = sandbox().bin() / "webserver";
  fs::create_symlink(TIDEWELL_BIN, other);
  const struct {
    const char* what;
    std::string program;
    bool gateway;
  } listeners[] = {{"a gateway we did not start", TIDEWELL_BIN, true}, {"another program", other.string(), false}};
  for (const auto& l : listeners) {
    SCOPED_TRACE(l.what);
    SpawnOptions o;
    o.argv = {l.program, "gateway"};
    o.stdout_mode = Stdio::null;
    o.stderr_mode = Stdio::null;
    o.at_quit = AtQuit::leave;  // another program's, as far as the quit knows
    Result<ChildProcess> spawned = ChildProcess::spawn(o);
    ASSERT_TRUE(spawned) << spawned.error();
    test::OwnedChild listener(new ChildProcess(std::move(spawned).value()));
    ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
    LoopbackClient ours(port);
    ASSERT_TRUE(ours.connected());
    test::OwnedChild client = connected_client(sandbox(), port);
    pid_t tunnel = put_tunnel({"sleep", "30"});

    run_exit_sequence(*app);

    const std::string program = fs::path(l.program).filename().string();
    if (l.gateway) {
      Result<std::optional<ExitStatus>> status = listener->wait_for(5s);
      ASSERT_TRUE(status.ok() && status->has_value()) << "the gateway still runs";
      EXPECT_EQ((*status)->signal(), SIGTERM);
      EXPECT_EQ(test::count_log_messages(
                    fmt::format("shutdown_gateway_sync: sent SIGTERM to the gateway PID={}: ok", listener->pid())),
                1);
    } else {
      EXPECT_EQ(ending_signal(*listener), SIGKILL) << "it was sent another signal first";
      std::vector<json> left = test::log_lines_containing(
          fmt::format("shutdown_gateway_sync: left PID={} listening on port {}: not a Tidewell gateway ({})",
                      listener->pid(), port, program));
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0]["l"], "WARN");
    }
    EXPECT_EQ(ending_signal(*client), SIGKILL) << "the client was sent another signal first";
    EXPECT_FALSE(test::process_exists(tunnel));
  }
  // The process's own SIGTERM handling is back as it was.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A gateway this program restarted runs in its own session, on the port of
// the day; when the port in the configuration is changed by hand afterwards,
// the quit still ends that gateway.
TEST_F(ExitSequence, EndsTheGatewayItRestartedOnAPortChangedSince) {
  ASSERT_TRUE(call("restart_tidewell_gateway").ok);
  const std::string pid_text = test::read_file(sandbox().home() / ".tidewell" / "gateway.pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t gateway = std::stoi(pid_text);
  ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
  test::write_gateway_config(sandbox().home(), test::free_loopback_port());

  run_exit_sequence(*app);

  const bool ended = test::eventually([&] { return !test::process_exists(gateway); });
  if (!ended) ::kill(gateway, SIGKILL);
  EXPECT_TRUE(ended) << "the gateway still runs";
  EXPECT_EQ(test::count_log_messages(fmt::format("shutdown_gateway_sync: sent SIGTERM to the gateway PID={}: ok", gateway)),
            1);
}

TEST_F(ExitSequence, WithoutHomeTheDefaultPortIsCleared) {
  sandbox().write_recording_program("lsof");
  ::unsetenv("HOME");
  shutdown_gateway_sync();
  EXPECT_EQ(sandbox().recorded_calls("lsof"),
            (std::vector<std::vector<std::string>>{{"-nP", "-t", "-iTCP:18789", "-sTCP:LISTEN"}}));
}

// A port lookup that never answers (lsof on a dead network mount) is given up
// with all it started, and the quit goes on.
TEST_F(ExitSequence, ALookupThatHangsIsGivenUp) {
  const fs::path started = sandbox().root() / "lsof.pid";
  sandbox().write_program("lsof", fmt::format("echo $$ > '{}'\nexec sleep 100000\n", started.string()));
  shutdown_gateway_sync(1);
  EXPECT_EQ(test::count_log_messages("shutdown_gateway_sync: cleanup result: exit_code=1, output=Timed out"), 1);
  std::string pid = test::read_file(started);
  ASSERT_FALSE(pid.empty());
  // Ended: gone, or a zombie left to whoever reaps orphans here.
  const fs::path stat = fs::path("/proc") / std::to_string(std::stol(pid)) / "stat";
  EXPECT_TRUE(test::eventually([&] {
    const std::string text = fs::exists(stat) ? test::read_file(stat) : "";
    const std::size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.compare(close, 3, ") Z") == 0);
  }));
}

TEST_F(ExitSequence, AnEndedButUnreapedChildIsReapedWithItsStatus) {
  pid_t pid = put_ended_child_in_slot({"sh", "-c", "exit 6"});
  shutdown_gateway_child(gateway_state());
  EXPECT_EQ(test::count_log_messages("shutdown_gateway_child: wait result: exit status: 6"), 1);
  EXPECT_FALSE(test::process_exists(pid));
}

}  // namespace
}  // namespace mossling
