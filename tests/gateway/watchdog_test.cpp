#include "gateway/watchdog.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "gateway/gateway_test_support.hpp"
#include "gateway/health_probe.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::count_log_messages;
using test::wait_for_log;

class Watchdog : public test::GatewayTest {
 protected:
  void start() { start_gateway_watchdog(gateway_state(), app); }

  // The stand-in reads this file at every knob lookup, so a running test can
  // switch the gateways it starts between behaviours.
  void set_knobs_file(const json& knobs) {
    const fs::path file = sandbox().root() / "knobs.json";
    test::write_file(file, knobs.dump());
    set_knob("TIDEWELL_FAKE_KNOBS_FILE", file.string());
  }
};

TEST_F(Watchdog, GivesUpAfterFiveFastCrashes) {
  set_knob("TIDEWELL_FAKE_GATEWAY_MODE", "crash");
  start();
  ASSERT_TRUE(wait_for_log("watchdog: 5 consecutive fast crashes, giving up", 1, 30s));
  ASSERT_TRUE(wait_for_log("watchdog: thread exiting"));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(
        count_log_messages(fmt::format("watchdog: fast crash {}/5 \u2014 exited within 3s", n)), 1)
        << n;
  }
  // The slot starts empty, so the first of these gateways is the watchdog's own spawn too: five
  // spawns, five fast crashes and no sixth try.
  EXPECT_EQ(count_log_messages("watchdog: respawned, PID="), 5);
  // The last crashed child stays in the slot until a command clears it.
  EXPECT_TRUE(static_cast<bool>(*gateway_state().child->lock()));
}

TEST_F(Watchdog, ASurvivorResetsTheCount) {
  // Leaves half a second after the first crash is logged to empty the knobs file, so that the next
  // gateway already starts without the crash mode.
  timing().watchdog_respawn_delay = 500ms;
  set_knobs_file({{"TIDEWELL_FAKE_GATEWAY_MODE", "crash"}});
  start();
  ASSERT_TRUE(wait_for_log("watchdog: fast crash 1/5", 1, 10s));
  set_knobs_file(json::object());
  // A gateway that lives through the window, then dies and crashes again.
  ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 100ms); }, 10s));
  // The margin puts the gateway's lifetime clearly past the window; killed any earlier, it would
  // count as fast crash 2/5.
  std::this_thread::sleep_for(timing().watchdog_fast_crash_window + 300ms);
  // Switched before the kill, so that the replacement is sure to crash.
  set_knobs_file({{"TIDEWELL_FAKE_GATEWAY_MODE", "crash"}});
  {
    // The inner block lets go of the slot's lock before the wait for the log below.
    auto slot = gateway_state().child->lock();
    ASSERT_TRUE(*slot);
    (void)(*slot)->kill(SIGKILL);
  }
  // Counted from 1 again: the survivor reset the count.
  ASSERT_TRUE(wait_for_log("watchdog: fast crash 1/5", 2, 10s));
  set_knobs_file(json::object());
}

// A gateway we did not start may serve the port: then the watchdog keeps quiet.
TEST_F(Watchdog, ForeignListenerSuppressesTheRespawn) {
  put_child_in_slot({"sh", "-c", "exit 3"});
  {
    // Holds the port until the end of this block; its release is what lets the respawn awaited
    // after the block go ahead.
    test::PortHolder foreign(port);
    start();
    ASSERT_TRUE(wait_for_log("watchdog: child exited (status=exit status: 3), will respawn"));
    ASSERT_TRUE(
        wait_for_log(fmt::format("watchdog: port {} already in use, skipping respawn", port)));
    // Ten rounds in which a message logged on every check would push the count past 1.
    std::this_thread::sleep_for(10 * timing().watchdog_round);
    EXPECT_EQ(count_log_messages(fmt::format("watchdog: port {} already in use", port)), 1)
        << "an empty slot with a served port is checked silently";
    EXPECT_EQ(count_log_messages("watchdog: respawned"), 0);
  }
  ASSERT_TRUE(wait_for_log("watchdog: respawned, PID="));
}

TEST_F(Watchdog, CancelDuringTheDelayStartsNothing) {
  timing().watchdog_respawn_delay = 1500ms;
  put_child_in_slot({"sh", "-c", "exit 0"});
  start();
  ASSERT_TRUE(wait_for_log("will respawn"));
  (*gateway_state().watchdog_cancel.lock())->store(true);
  ASSERT_TRUE(wait_for_log("watchdog: cancelled after child exit, not respawning"));
  ASSERT_TRUE(wait_for_log("watchdog: thread exiting"));
  EXPECT_EQ(count_log_messages("spawn_gateway_child"), 0);
}

TEST_F(Watchdog, AChildThatAppearedMeanwhileIsLeftAlone) {
  timing().watchdog_respawn_delay = 500ms;
  put_child_in_slot({"sh", "-c", "exit 0"});
  start();
  ASSERT_TRUE(wait_for_log("will respawn"));
  // Fills the slot within the 500 ms delay; the sleep lasts long enough to be still running when
  // the watchdog looks again.
  put_child_in_slot({"sleep", "30"});
  ASSERT_TRUE(wait_for_log("watchdog: child already present after delay, skipping respawn"));
  EXPECT_EQ(count_log_messages("spawn_gateway_child"), 0);
}

TEST_F(Watchdog, StartingAnotherRetiresTheCurrentOne) {
  put_child_in_slot({"sleep", "30"});
  start();
  // A copy of the pointer, so the first watchdog's flag can still be read once the second start
  // has put a new one in the state.
  auto first_flag = *gateway_state().watchdog_cancel.lock();
  start();
  EXPECT_TRUE(first_flag->load());
  EXPECT_FALSE((*gateway_state().watchdog_cancel.lock())->load());
  ASSERT_TRUE(wait_for_log("watchdog: cancelled, exiting"));
  std::this_thread::sleep_for(5 * timing().watchdog_round);
  EXPECT_EQ(count_log_messages("watchdog: thread exiting"), 1);
  // One reference is the state's own and one the running watchdog's; a retired thread that
  // lingered would make it three.
  EXPECT_EQ(gateway_state().spawn_lock.use_count(), 2) << "exactly one watchdog still runs";
}

// Two spawns by the command leave one current watchdog.
TEST_F(Watchdog, SecondSpawnByTheCommandLeavesOneWatchdog) {
  // Slow enough that the first watchdog cannot respawn before our second call.
  timing().watchdog_respawn_delay = 3000ms;
  ASSERT_EQ(test::call(app, "ensure_gateway_running", {}, 30s).value["exit_code"], 0);
  {
    auto slot = gateway_state().child->lock();
    (void)(*slot)->kill(SIGKILL);
    (void)(*slot)->wait();
    // With the slot emptied by hand, the second command finds no child and spawns one itself.
    slot->reset();
  }
  ASSERT_EQ(test::call(app, "ensure_gateway_running", {}, 30s).value["exit_code"], 0);
  ASSERT_TRUE(wait_for_log("watchdog: thread exiting"));
  std::this_thread::sleep_for(5 * timing().watchdog_round);
  EXPECT_EQ(count_log_messages("watchdog: thread exiting"), 1);
  // Both spawns belong to the two commands; a third would mean that a watchdog had respawned as
  // well.
  EXPECT_EQ(count_log_messages("spawn_gateway_child: PID="), 2);
}

}  // namespace
}  // namespace mossling
