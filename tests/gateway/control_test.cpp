/*
 * These tests cover stopping, restarting and asking the health of the gateway, as seen in the
 * command answers, the child slot, the watchdog's cancel flag and the exact log lines. A stop has
 * to act on all of that shared state: it ends a child if there is one, and it also keeps the
 * watchdog, or a start already under way, from bringing the gateway back. Health asks the command
 * line first and falls back to a probe. Restart is left to the command line, whose daemon never
 * enters the child slot.
 */
#include "gateway/control.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include <fmt/format.h>

#include "gateway/gateway_test_support.hpp"
#include "core/process_table.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/supervision.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;
using test::count_log_messages;
using test::wait_for_log;

class GatewayControl : public test::GatewayTest {};

TEST_F(GatewayControl, StopWithoutAChildStillRetiresTheWatchdog) {
  // The handle is copied and the lock released at the end of this statement, so the stop can take
  // the lock itself. Keeping the copy allows the later check that the same flag was set, which
  // matters because a running watchdog watches the flag it was given.
  auto flag = *gateway_state().watchdog_cancel.lock();
  test::CallOutcome out = call("stop_gateway_if_started");
  EXPECT_EQ(out.text, R"({"command":"stop_gateway_if_started",)"
                      R"("output":"No gateway process to stop.","exit_code":0})");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(*gateway_state().watchdog_cancel.lock(), flag) << "the flag is set, not replaced";
  EXPECT_EQ(test::log_messages(),
            (std::vector<std::string>{"stop_gateway_if_started: entry",
                                      "stop_gateway_if_started: no child process to stop"}));
}

TEST_F(GatewayControl, StopKillsAndReapsOurChild) {
  pid_t pid = put_child_in_slot({"sleep", "30"});
  test::CallOutcome out = call("stop_gateway_if_started");
  EXPECT_EQ(out.value["output"], "Gateway process stopped.");
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_FALSE(test::process_exists(pid));
  EXPECT_FALSE(static_cast<bool>(*gateway_state().child->lock()));
  // The complete log is compared in order. The wait result shows signal 9, so the child was killed
  // and its end was also collected before the slot was emptied.
  EXPECT_EQ(test::log_messages(),
            (std::vector<std::string>{
                "stop_gateway_if_started: entry",
                fmt::format("stop_gateway_if_started: killing child process PID={}", pid),
                "stop_gateway_if_started: kill result: ok",
                "stop_gateway_if_started: wait result: signal: 9 (SIGKILL)",
                "stop_gateway_if_started: gateway process stopped"}));
}

// A child whose end a status check already recorded gets no signal: its pid
// may belong to someone else by now.
TEST_F(GatewayControl, StopOfAnAlreadyReapedChildSendsNothing) {
  put_child_in_slot({"sh", "-c", "exit 4"});
  // Polling try_wait here collects the child's status before the stop is called. The unusual exit
  // code 4 then shows that the stop reports the recorded end and not one caused by a signal.
  ASSERT_TRUE(test::eventually([&] {
    auto r = (*gateway_state().child->lock())->try_wait();
    return r.ok() && r->has_value();
  }));
  EXPECT_EQ(call("stop_gateway_if_started").value["output"], "Gateway process stopped.");
  EXPECT_EQ(count_log_messages("stop_gateway_if_started: wait result: exit status: 4"), 1);
}

TEST_F(GatewayControl, AfterAStopTheWatchdogDoesNotRestartTheGateway) {
  ASSERT_EQ(test::call(app, "ensure_gateway_running", {}, 30s).value["exit_code"], 0);
  EXPECT_EQ(call("stop_gateway_if_started").value["output"], "Gateway process stopped.");
  ASSERT_TRUE(wait_for_log("watchdog: cancelled, exiting"));
  // Five rounds give a watchdog that was still alive enough time to notice the missing gateway and
  // start another.
  std::this_thread::sleep_for(5 * timing().watchdog_round);
  EXPECT_EQ(count_log_messages("watchdog: respawned"), 0);
  EXPECT_FALSE(loopback_port_accepts(port, 200ms));
}

// A start still in its configuration step when the user stops the gateway
// starts nothing afterwards; a later start does.
TEST_F(GatewayControl, AStopWhileAStartIsUnderWayKeepsTheGatewayDown) {
  const std::filesystem::path hold = sandbox().root() / "hold";
  test::write_file(hold, "");
  set_knob("TIDEWELL_FAKE_CONFIG_SET_HOLD", hold.string());
  test::PendingCall starting(app, "ensure_gateway_running", CommandArgs::from_json(json::object()));
  // One of its configuration lines runs.
  ASSERT_TRUE(test::eventually([&] { return a_child_of_ours_runs(); }));
  // The slot is still empty, so the stop finds no process, yet it must leave a mark that the
  // waiting start sees once it goes on.
  EXPECT_EQ(call("stop_gateway_if_started").value["output"], "No gateway process to stop.");
  std::filesystem::remove(hold);
  test::CallOutcome out = starting.wait(20s);
  ASSERT_TRUE(out.answered);
  EXPECT_EQ(out.value["output"], std::string(kStoppedAnswer));
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_FALSE(static_cast<bool>(*gateway_state().child->lock()));
  EXPECT_FALSE(loopback_port_accepts(port, 200ms));

  // The stop applies to the start that was under way, not to later ones.
  EXPECT_EQ(call("ensure_gateway_running").value["output"], "Gateway started successfully.");
}

TEST_F(GatewayControl, HealthAnswersTheCommandLineWhenItSucceeds) {
  auto gateway = start_foreign_gateway();
  test::CallOutcome out = call("run_tidewell_health");
  EXPECT_EQ(out.value["command"], "tidewell health --json");
  EXPECT_EQ(out.value["exit_code"], 0);
  // The output member is itself JSON text, so it is parsed a second time to reach the port.
  json report = json::parse(out.value["output"].get<std::string>());
  EXPECT_EQ(report["port"], port);
  // The probe was not needed.
  EXPECT_EQ(count_log_messages("gateway_health_base_url"), 0);
}

TEST_F(GatewayControl, HealthFallsBackToTheProbe) {
  set_knob("TIDEWELL_FAKE_HEALTH_CLI", "fail");
  auto gateway = start_foreign_gateway();
  // The answer keeps the command line's name and shape although the probe supplied it: exit code 0
  // and the probe's small report as output.
  EXPECT_EQ(call("run_tidewell_health").text,
            R"({"command":"tidewell health --json","output":"{\"ok\":true}","exit_code":0})");
  // Dropping the handle ends the gateway, so the second call finds both ways failing.
  gateway.reset();
  // Down: the command line's own answer stands.
  test::CallOutcome down = call("run_tidewell_health");
  EXPECT_EQ(down.value["exit_code"], 1);
  EXPECT_NE(down.value["output"], R"({"ok":true})");
}

TEST_F(GatewayControl, SlowHealthLineTimesOut) {
  // The line takes 4000 ms against a limit of one second. This test starts no gateway for a probe
  // to find, so the timeout stands as the answer.
  timing().tidewell_health_limit = std::chrono::seconds(1);
  set_knob("TIDEWELL_FAKE_HEALTH_CLI", "slow");
  set_knob("TIDEWELL_FAKE_HEALTH_CLI_SLEEP_MS", "4000");
  EXPECT_EQ(call("run_tidewell_health").text,
            R"({"command":"tidewell health --json","output":"Timed out","exit_code":1})");
}

TEST_F(GatewayControl, RestartIsTheCommandLinesAnswer) {
  test::CallOutcome out = call("restart_tidewell_gateway");
  // The daemon it started is no child of ours; stop it by its pid file.
  std::string pid_text = test::read_file(sandbox().home() / ".tidewell" / "gateway.pid");
  // The signal goes out before the checks, so the daemon is told to end whichever of them fail.
  if (!pid_text.empty()) ::kill(std::stoi(pid_text), SIGTERM);
  EXPECT_EQ(out.value["command"], "tidewell gateway restart 2>&1");
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_EQ(out.value["output"],
            fmt::format("Gateway service not running; started (pid {}).\n", std::stoi(pid_text)));
  // An empty slot and an empty log show that the restart did not pass through the application's
  // own start or stop.
  EXPECT_FALSE(static_cast<bool>(*gateway_state().child->lock()));
  EXPECT_EQ(test::log_messages().size(), 0u);
}

}  // namespace
}  // namespace mossling
