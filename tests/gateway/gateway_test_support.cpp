/*
 * Gives the gateway suites a sandboxed application with its own port and shortened timing, and
 * takes it all apart again after each test. Set-up chooses a free port and writes it into the
 * configuration, which is how a test and the gateways it starts agree on where to listen. Log
 * messages double as the progress signal: helpers count them and poll until background work has
 * reported. Tear-down relies on this to let detached tasks and watchdogs end before it empties the
 * child slot and restores the timing.
 */
#include "gateway/gateway_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "core/process_table.hpp"
#include "gateway/health_probe.hpp"

namespace mossling::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int count_log_messages(std::string_view needle) {
  int n = 0;
  // Counts messages, not occurrences: one message holding the needle twice adds 1.
  for (const std::string& m : log_messages())
    if (m.find(needle) != std::string::npos) ++n;
  return n;
}

bool wait_for_log(std::string_view needle, int count, std::chrono::milliseconds limit) {
  return eventually([&] { return count_log_messages(needle) >= count; }, limit);
}

// Signal 0 delivers nothing and only checks the pid. EPERM still means a process is there, just
// one we may not signal.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

PortHolder::PortHolder(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets the bind succeed while earlier connections on this port linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 128) != 0)
    throw std::runtime_error("cannot listen on the test port");
}

PortHolder::~PortHolder() { ::close(fd_); }

void GatewayTest::SetUp() {
  AppTest::SetUp();
  // Copied before the overrides below, because timing() hands out a reference to shared settings
  // that outlive this test.
  saved_timing_ = timing();
  Timing& t = timing();
  t.gateway_poll_interval = 200ms;
  t.gateway_health_timeout = 1000ms;
  t.watchdog_round = 100ms;
  t.watchdog_connect_timeout = 500ms;
  t.watchdog_respawn_delay = 100ms;
  t.watchdog_fast_crash_window = 3000ms;
  t.gateway_log_tail_idle = 20ms;

  fs::create_symlink(TIDEWELL_BIN, sandbox().bin() / "tidewell");
  // The stand-in's dated log goes to the sandbox, never to the shared /tmp/tidewell.
  set_knob("TIDEWELL_FAKE_DATED_LOG_DIR", (sandbox().tmp() / "tidewell").string());
  // The port must be chosen before write_config, which writes this member into the file.
  port = free_loopback_port();
  write_config();
}

void GatewayTest::retire_watchdogs() {
  GatewayState& state = gateway_state();
  (*state.watchdog_cancel.lock())->store(true);
  // Every watchdog holds the spawn lock's handle until it has ended.
  EXPECT_TRUE(eventually([&] { return state.spawn_lock.use_count() == 1; }, 20s))
      << "a gateway watchdog did not end";
}

// The healthy path of ensure_gateway_running applies skills.load.watch in a
// detached task; it must finish inside this test's sandbox, not the next one's.
void GatewayTest::wait_for_background_config() {
  // One application per call of the command, whichever path it took.
  auto started = [] {
    return count_log_messages("health check passed, gateway already running") +
           count_log_messages("health check failed, checking if already spawned by us");
  };
  // Each way a task can end counts, failure included. Three calls of the command need three of
  // these lines in any mix; with no calls, 0 >= 0 holds at once.
  auto finished = [] {
    return count_log_messages("apply_gateway_config: skills.load.watch already true") +
           count_log_messages("apply_gateway_config: skills.load.watch set to true") +
           count_log_messages("apply_gateway_config: failed to set skills.load.watch");
  };
  EXPECT_TRUE(eventually([&] { return finished() >= started(); }, 20s))
      << "apply_gateway_config did not finish";
}

void GatewayTest::TearDown() {
  (*gateway_state().log_tail_stop.lock())->store(true);
  wait_for_background_config();
  // Must come before the slot is emptied: a watchdog still running could respawn the child killed
  // below.
  retire_watchdogs();
  {
    auto slot = gateway_state().child->lock();
    if (*slot) {
      (void)(*slot)->kill(SIGKILL);
      (void)(*slot)->wait();
      slot->reset();
    }
  }
  timing() = saved_timing_;
  AppTest::TearDown();
}

bool GatewayTest::a_child_of_ours_runs() {
  for (pid_t group : app->state().children->groups())
    if (process_group_running(group)) return true;
  return false;
}

fs::path GatewayTest::config_path() { return gateway_config_path(sandbox().home()); }

void GatewayTest::write_config(const json& extra) {
  write_gateway_config(sandbox().home(), port, extra);
}

json GatewayTest::read_config() { return json::parse(read_file(config_path())); }

void GatewayTest::set_knob(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void KillOnDrop::operator()(ChildProcess* child) const {
  (void)child->kill(SIGKILL);
  (void)child->wait();
  delete child;
}

OwnedChild GatewayTest::start_foreign_gateway() {
  SpawnOptions o;
  o.argv = {TIDEWELL_BIN, "gateway"};
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  o.at_quit = AtQuit::leave;  // not ours, as far as the quit knows
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  // Owned before the wait, so the gateway is killed and reaped however this function is left.
  OwnedChild owned(new ChildProcess(std::move(child).value()));
  EXPECT_TRUE(eventually([&] { return loopback_port_accepts(port, 200ms); }))
      << "the foreign gateway does not listen";
  return owned;
}

pid_t GatewayTest::put_child_in_slot(const std::vector<std::string>& argv) {
  SpawnOptions o;
  o.argv = argv;
  o.stdout_mode = Stdio::null;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  // Read before the move below, which hands the child over to the slot.
  pid_t pid = child->pid();
  *gateway_state().child->lock() = std::make_unique<ChildProcess>(std::move(child).value());
  return pid;
}

pid_t GatewayTest::put_ended_child_in_slot(const std::vector<std::string>& argv) {
  const pid_t pid = put_child_in_slot(argv);
  // WNOWAIT blocks until the child has ended but leaves its status uncollected, so a later wait
  // still gets it.
  siginfo_t ended{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0)
    throw std::runtime_error("cannot wait for the child in the slot");
  return pid;
}

}  // namespace mossling::test
