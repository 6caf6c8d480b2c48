/*
 * Checks how the gateway is found, started, adopted or given up on, by comparing the command's
 * JSON answer with the log, the config file and the child slot it leaves behind. A typical test
 * sets the scene first (a foreign gateway on the port, a child in the slot, or knobs for the fake
 * gateway) and then makes the call, since the probe and the slot check run inside it. The child
 * slot in gateway_state() is shared with the code under test and is read under its lock. Counts of
 * log lines show what did not happen, such as a second spawn.
 */
#include "gateway/supervision.hpp"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/dispatch.hpp"
#include "gateway/gateway_test_support.hpp"
#include "gateway/health_probe.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::count_log_messages;
using test::wait_for_log;

// Upper bound on the wait for one answer. Tests that expect a health timeout lower
// gateway_poll_attempts to 3, so they need not sit through all 30 polls.
constexpr auto kLongCall = std::chrono::seconds(30);

class EnsureGatewayRunning : public test::GatewayTest {
 protected:
  test::CallOutcome ensure() { return test::call(app, "ensure_gateway_running", {}, kLongCall); }

  // The temporary lock lasts until the end of the return statement, so the result is a snapshot of
  // whether the slot was filled at that moment.
  bool holds_child() { return static_cast<bool>(*gateway_state().child->lock()); }
};

TEST_F(EnsureGatewayRunning, AlreadyHealthyStartsNothingAndAppliesSkillWatchInBackground) {
  // Must be up before the call so that the first probe passes. It never enters the child slot,
  // which is why holds_child() is still false afterwards.
  auto foreign = start_foreign_gateway();
  test::CallOutcome out = ensure();
  EXPECT_EQ(out.text, R"({"command":"ensure_gateway_running","output":"Gateway already running.",)"
                      R"("exit_code":0})");
  EXPECT_FALSE(holds_child());
  EXPECT_EQ(count_log_messages("spawn_gateway_child"), 0);
  // The browser section was enforced before the probe.
  EXPECT_EQ(read_config()["browser"]["defaultProfile"], "tidewell");
  // The setting is applied in the background and may land after the answer, so the config is read
  // only once this log line has appeared.
  ASSERT_TRUE(wait_for_log("apply_gateway_config: skills.load.watch set to true"));
  EXPECT_EQ(read_config()["skills"]["load"]["watch"], true);
  EXPECT_EQ(count_log_messages("log_browser_extension_status: skill_installed=false"), 1);
  // Nothing watches a gateway we did not start.
  EXPECT_EQ(gateway_state().spawn_lock.use_count(), 1);

  // Once the setting is true it is only read.
  out = ensure();
  ASSERT_TRUE(wait_for_log("apply_gateway_config: skills.load.watch already true, skipping set"));
}

TEST_F(EnsureGatewayRunning, SpawnsTheGatewayAndRelaysItsOutput) {
  set_knob("TIDEWELL_FAKE_CRLF", "1");
  test::CallOutcome out = ensure();
  EXPECT_EQ(out.value["output"], "Gateway started successfully.");
  EXPECT_EQ(out.value["exit_code"], 0);
  ASSERT_TRUE(holds_child());
  EXPECT_TRUE(loopback_port_accepts(port, 500ms));

  const std::vector<std::string> m = test::log_messages();
  // Gives the index of the first message containing the text, or -1 if there is none. The cast to
  // int keeps -1 comparable with real positions.
  auto at = [&](std::string_view needle) {
    for (std::size_t i = 0; i < m.size(); ++i)
      if (m[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  // The order of one spawn, as the log tells it.
  std::vector<int> order = {at("ensure_gateway_running: entry"),
                            at("ensure_gateway_running: checking health..."),
                            at("ensure_gateway_running: health check failed, checking if already"),
                            at("ensure_gateway_running: spawning new gateway process"),
                            at("spawn_gateway_child: cmd="),
                            at("ensure_gateway_running: gateway child spawned, PID="),
                            at("ensure_gateway_running: polling health for up to 30s..."),
                            at("ensure_gateway_running: health poll attempt 1/30"),
                            at("ensure_gateway_running: health check passed after ")};
  // EXPECT rather than ASSERT lets the loop go on and report each missing or misplaced step.
  // Positions must rise strictly, so one message cannot stand for two steps.
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_GE(order[i], 0) << "missing step " << i;
    if (i > 0) {
      EXPECT_GT(order[i], order[i - 1]) << "step " << i << " out of order";
    }
  }
  // Gateway output is relayed apart from the command's answer, so the event may come later. The
  // ASSERT also guards the [0] on the next line.
  ASSERT_TRUE(app->wait_for_events("gateway-log-line", 1, 5s));
  const std::string first = app->events_named("gateway-log-line")[0].payload;
  EXPECT_NE(first.find("[gateway] listening on ws://127.0.0.1:"), std::string::npos) << first;
  EXPECT_EQ(first.find('\r'), std::string::npos);
}

TEST_F(EnsureGatewayRunning, HealthOutsideTwoHundredsCountsAsDown) {
  set_knob("TIDEWELL_FAKE_HEALTH_STATUS", "503");
  auto foreign = start_foreign_gateway();
  timing().gateway_poll_attempts = 3;
  test::CallOutcome out = ensure();
  // The port is taken by the foreign gateway, so our child cannot serve it.
  EXPECT_EQ(out.value["output"], "Gateway spawned but health check timed out after 30s.");
  EXPECT_EQ(out.value["exit_code"], 1);
  // One probe before the spawn plus three polls after it make 4. The answer above still says 30s
  // because its text does not follow the lowered attempt count.
  EXPECT_EQ(count_log_messages("gateway_health_base_url: result=false"), 4);
  EXPECT_EQ(count_log_messages("ensure_gateway_running: health check timed out after 3 attempts"),
            1);
}

TEST_F(EnsureGatewayRunning, AdoptsItsRunningChildInsteadOfStartingAnother) {
  timing().gateway_poll_attempts = 3;
  // A live process that never opens the port: the slot looks occupied while each probe fails. That
  // leads to the adopting branch, which polls but neither spawns nor replaces the child, so the
  // pid stays the same.
  pid_t pid = put_child_in_slot({"sleep", "30"});
  test::CallOutcome out = ensure();
  EXPECT_EQ(out.value["output"], "Gateway process running but health check timed out.");
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_EQ(count_log_messages("already spawned by us, polling health for up to 30s..."), 1);
  EXPECT_EQ(count_log_messages("spawn_gateway_child"), 0);
  EXPECT_EQ((*gateway_state().child->lock())->pid(), pid);
}

TEST_F(EnsureGatewayRunning, ClearsAnEndedChildAndStartsANewOne) {
  // The child has already ended with code 7, so its handle is stale. The call must notice this,
  // log the status and free the slot before it spawns, or it would poll a dead process.
  pid_t old = put_ended_child_in_slot({"sh", "-c", "exit 7"});
  test::CallOutcome out = ensure();
  EXPECT_EQ(out.value["output"], "Gateway started successfully.");
  EXPECT_EQ(
      count_log_messages(
          "ensure_gateway_running: stale child exited (status=exit status: 7), clearing handle"),
      1);
  EXPECT_NE((*gateway_state().child->lock())->pid(), old);
}

TEST_F(EnsureGatewayRunning, HealthyPathClearsAnEndedChild) {
  // A clean exit with code 0 counts as ended too. The stale handle is dropped even though the
  // foreign gateway answers and nothing needs to be started.
  put_ended_child_in_slot({"sh", "-c", "exit 0"});
  auto foreign = start_foreign_gateway();
  EXPECT_EQ(ensure().value["output"], "Gateway already running.");
  EXPECT_FALSE(holds_child());
  EXPECT_EQ(count_log_messages("stored child already exited (status=exit status: 0), clearing "
                               "stale handle"),
            1);
}

// Two calls at once start one gateway: the second waits and finds it.
TEST_F(EnsureGatewayRunning, ConcurrentCallsStartOneGateway) {
  // The slow start keeps the first spawn in progress while the second call arrives; both calls are
  // begun before either is waited for.
  set_knob("TIDEWELL_FAKE_START_DELAY_MS", "300");
  test::PendingCall first(app, "ensure_gateway_running", CommandArgs::from_json(json::object()));
  test::PendingCall second(app, "ensure_gateway_running", CommandArgs::from_json(json::object()));
  test::CallOutcome a = first.wait(kLongCall);
  test::CallOutcome b = second.wait(kLongCall);
  // Either call may win, so the answers are compared as a set. Two equal answers would collapse
  // into one element and fail the comparison.
  std::set<std::string> answers = {a.value["output"], b.value["output"]};
  EXPECT_EQ(answers,
            (std::set<std::string>{"Gateway started successfully.", "Gateway already running."}));
  EXPECT_EQ(count_log_messages("ensure_gateway_running: spawning new gateway process"), 1);
  EXPECT_EQ(count_log_messages("spawn_gateway_child: PID="), 1);
}

TEST_F(EnsureGatewayRunning, WithoutHomeRejects) {
  ::unsetenv("HOME");
  // Here the call itself fails with an error, unlike a health timeout, which answers a normal
  // record with exit_code 1.
  EXPECT_EQ(ensure().error(), "HOME not set");
}

TEST_F(EnsureGatewayRunning, BrowserExtensionStatusFollowsTheHostScript) {
  test::write_file(
      sandbox().home() / ".tidewell/skills/browser-extension/nm-host/tidewell-nm-host.sh",
      "#!/bin/sh\n");
  log_browser_extension_status(sandbox().home().string());
  std::vector<json> lines = test::log_lines_containing("log_browser_extension_status:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["m"], "log_browser_extension_status: skill_installed=true");
  EXPECT_EQ(lines[0]["s"], "browser");
}

TEST_F(EnsureGatewayRunning, SkillWatchFailureIsOnlyLogged) {
  // Makes the fake's config command fail. apply_gateway_config() is called directly here, so its
  // warning can be looked up at once without wait_for_log.
  set_knob("TIDEWELL_FAKE_CONFIG_SET_EXIT", "4");
  apply_gateway_config();
  std::vector<json> warn = test::log_lines_containing("apply_gateway_config: failed to set");
  ASSERT_EQ(warn.size(), 1u) << fmt::format("{}", fmt::join(test::log_messages(), "\n"));
  EXPECT_EQ(warn[0]["l"], "WARN");
}

}  // namespace
}  // namespace mossling
