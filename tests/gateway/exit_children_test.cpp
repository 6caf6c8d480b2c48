// What the quit does with every kind of child we start, at every moment of
// its life: once the exit sequence has ended nothing of ours runs, and
// nothing that was on its way starts later. After a kill (no exit sequence)
// a gateway we started is found on its port and ended at the next quit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <fmt/format.h>

#include "core/file_lock.hpp"

#include "app/shell_runner.hpp"
#include "channels/whatsapp.hpp"
#include "commands/run_events.hpp"
#include "core/child_registry.hpp"
#include "core/process_table.hpp"
#include "gateway/gateway_test_support.hpp"
#include "gateway/health_probe.hpp"
#include "gateway/supervision.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Kind { outside_line, whatsapp_login, gateway_start, watchdog_respawn, gateway_restart };
enum class Moment { before_it_starts, while_it_starts, while_it_runs, while_it_ends };
enum class End { quit, kill };

struct Row {
  Kind kind;
  Moment moment;
  End end;
};

std::string row_text(const Row& row) {
  static const char* kinds[] = {"OutsideLine", "WhatsAppLogin", "GatewayStart", "WatchdogRespawn", "GatewayRestart"};
  static const char* moments[] = {"BeforeItStarts", "WhileItStarts", "WhileItRuns", "WhileItEnds"};
  return fmt::format("{}{}{}", kinds[static_cast<int>(row.kind)], moments[static_cast<int>(row.moment)],
                     row.end == End::quit ? "Quit" : "Kill");
}
std::string row_name(const ::testing::TestParamInfo<Row>& info) { return row_text(info.param); }
void PrintTo(const Row& row, std::ostream* out) { *out << row_text(row); }

class ExitChildren : public test::GatewayTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // The quit's grace in all, for what it asked to end.
    timing().skill_cancel_grace = 1500ms;
    pids_ = sandbox().root() / "pids";
    started_ = sandbox().root() / "started";
    marker_ = sandbox().root() / "marker";
  }

  // The stand-in child: notes its pid, says it runs, and writes the marker
  // once its work (a long sleep) is done. In the rows "while it ends" it is
  // ending when the quit comes, and its ending (a clean-up it does not cut
  // short) outlasts the grace.
  std::string stand_in_script() const {
    std::string script = fmt::format("echo $$ >> {}\n", test::shell_quote(pids_.string()));
    if (GetParam().moment == Moment::while_it_ends)
      script += fmt::format("trap 'sleep 30; touch {}' TERM\n", test::shell_quote(marker_.string()));
    script += fmt::format("touch {}\nsleep 30 &\nwait\ntouch {}\n", test::shell_quote(started_.string()),
                          test::shell_quote(marker_.string()));
    return script;
  }
  bool wait_for_started() { return test::eventually([&] { return fs::exists(started_); }, 10s); }

  void quit() {
    groups_at_quit_ = app->state().children->groups();
    run_exit_sequence(*app);
  }

  // A kill of the program: no exit sequence; what it started stays as it
  // is, held by nobody. The next start's quit then runs.
  void kill_then_quit_next_start() {
    (*gateway_state().watchdog_cancel.lock())->store(true);
    gateway_state().child->lock()->reset();
    auto next = std::make_shared<RecordingAppHandle>();
    run_exit_sequence(*next);
  }

  void end() {
    if (GetParam().end == End::quit) {
      quit();
    } else {
      kill_then_quit_next_start();
    }
  }

  test::CallOutcome ensure() { return call("ensure_gateway_running"); }

  // Nothing the stand-in started runs (a zombie waiting for its reaper has
  // ended), no group recorded at the quit has a running member, the marker
  // was never written, and no gateway listens (a gateway ended by the port
  // clean-up takes a moment to go).
  void expect_nothing_of_ours_runs() {
    std::ifstream in(pids_);
    for (pid_t pid; in >> pid;) {
      std::optional<ProcessEntry> entry = read_process(pid);
      EXPECT_FALSE(entry && entry->running()) << "pid " << pid << " still runs";
    }
    for (pid_t group : groups_at_quit_) EXPECT_FALSE(process_group_running(group)) << "group " << group;
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_TRUE(test::eventually([&] { return !loopback_port_accepts(port, 200ms); }, 5s)) << "a gateway still listens";
    const std::string restarted = test::read_file(sandbox().home() / ".tidewell" / "gateway.pid");
    if (!restarted.empty()) {
      const pid_t daemon = std::stoi(restarted);
      const bool gone = test::eventually([&] {
        std::optional<ProcessEntry> entry = read_process(daemon);
        return !entry || !entry->running();
      });
      if (!gone) ::kill(daemon, SIGKILL);  // leave nothing behind a failure
      EXPECT_TRUE(gone) << "the restarted gateway still runs";
    }
  }

  fs::path pids_, started_, marker_;
  std::vector<pid_t> groups_at_quit_;
};

TEST_P(ExitChildren, NothingOfOursRunsAfterTheQuit) {
  const Row row = GetParam();
  switch (row.kind) {
    case Kind::outside_line: {
      // A command line of an outside program, through the runners' shared door.
      sandbox().write_program("slowline", stand_in_script());
      if (row.moment == Moment::before_it_starts) {
        quit();
        CommandResult r = run_shell_in_background("slowline");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.output, fmt::format("Failed to run command: {}", kQuittingRefusal));
        break;
      }
      auto line = std::async(std::launch::async, [] { return run_shell_in_background("slowline"); });
      // While it starts: at once, whether or not its shell runs yet.
      if (row.moment != Moment::while_it_starts) {
        ASSERT_TRUE(wait_for_started());
      }
      quit();
      // The runner answers once its line has gone, whichever way it went.
      ASSERT_EQ(line.wait_for(10s), std::future_status::ready);
      EXPECT_NE(line.get().exit_code, 0);
      break;
    }

    case Kind::whatsapp_login: {
      sandbox().write_program("tidewell", stand_in_script());
      if (row.moment == Moment::before_it_starts || row.moment == Moment::while_it_starts) {
        {
          // While it starts: called, and held in its configuration step until after the quit
          // by another program's edit of the configuration.
          Result<FileLock> held = FileLock::take(config_path());
          ASSERT_TRUE(held && held->held());
          if (row.moment == Moment::before_it_starts) quit();
          call("run_whatsapp_login", {{"allowFrom", ""}});
          if (row.moment == Moment::while_it_starts) quit();
        }
        ASSERT_TRUE(app->wait_for_events(kWhatsAppErrorEvent, 1, 40s));
        EXPECT_EQ(app->events_named(kWhatsAppErrorEvent)[0].payload,
                  fmt::format("Failed to spawn: {}", kQuittingRefusal));
        break;
      }
      call("run_whatsapp_login", {{"allowFrom", ""}});
      ASSERT_TRUE(wait_for_started());
      quit();
      ASSERT_TRUE(app->wait_for_events(kWhatsAppDoneEvent, 1, 10s));
      EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 1);
      break;
    }

    case Kind::gateway_start: {
      if (row.moment == Moment::before_it_starts) {
        quit();
        EXPECT_EQ(ensure().value["output"], std::string(kQuittingAnswer));
        break;
      }
      if (row.moment == Moment::while_it_starts) {
        // In its configuration step (a `config set` that waits), before its spawn.
        const fs::path hold = sandbox().root() / "hold";
        test::write_file(hold, "");
        set_knob("TIDEWELL_FAKE_CONFIG_SET_HOLD", hold.string());
        test::PendingCall starting(app, "ensure_gateway_running", CommandArgs::from_json(json::object()));
        ASSERT_TRUE(test::eventually([&] { return a_child_of_ours_runs(); }));
        quit();
        test::CallOutcome out = starting.wait(20s);
        ASSERT_TRUE(out.answered);
        EXPECT_EQ(out.value["output"], std::string(kQuittingAnswer));
        break;
      }
      ASSERT_EQ(ensure().value["output"], "Gateway started successfully.");
      end();
      break;
    }

    case Kind::watchdog_respawn: {
      ASSERT_EQ(ensure().value["output"], "Gateway started successfully.");
      const pid_t first = (*gateway_state().child->lock())->pid();
      if (row.moment == Moment::while_it_starts) {
        // The gateway has gone and the watchdog waits to start another.
        timing().watchdog_respawn_delay = 1000ms;
        ::kill(first, SIGKILL);
        ASSERT_TRUE(test::wait_for_log("will respawn"));
        quit();
        ASSERT_TRUE(test::wait_for_log("watchdog: thread exiting"));
        EXPECT_EQ(test::count_log_messages("watchdog: respawned"), 0);
        break;
      }
      ::kill(first, SIGKILL);
      ASSERT_TRUE(test::wait_for_log("watchdog: respawned"));
      ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
      end();
      break;
    }

    case Kind::gateway_restart: {
      if (row.moment == Moment::before_it_starts) {
        quit();
        test::CallOutcome out = call("restart_tidewell_gateway");
        EXPECT_EQ(out.value["exit_code"], 1);
        EXPECT_EQ(out.value["output"], fmt::format("Failed to run command: {}", kQuittingRefusal));
        break;
      }
      if (row.moment == Moment::while_it_starts) {
        // The restart line runs; its new gateway listens only a moment later.
        set_knob("TIDEWELL_FAKE_START_DELAY_MS", "400");
        test::PendingCall restarting(app, "restart_tidewell_gateway", CommandArgs::from_json(json::object()));
        ASSERT_TRUE(test::eventually([&] { return !app->state().children->groups().empty(); }));
        quit();
        EXPECT_TRUE(restarting.wait(20s).answered);
        break;
      }
      ASSERT_EQ(call("restart_tidewell_gateway").value["exit_code"], 0);
      ASSERT_TRUE(test::eventually([&] { return loopback_port_accepts(port, 200ms); }));
      end();
      break;
    }
  }
  expect_nothing_of_ours_runs();
}

using K = Kind;
using M = Moment;
INSTANTIATE_TEST_SUITE_P(
    EveryChildAndMoment, ExitChildren,
    ::testing::Values(Row{K::outside_line, M::before_it_starts, End::quit},
                      Row{K::outside_line, M::while_it_starts, End::quit},
                      Row{K::outside_line, M::while_it_runs, End::quit},
                      Row{K::outside_line, M::while_it_ends, End::quit},
                      Row{K::whatsapp_login, M::before_it_starts, End::quit},
                      Row{K::whatsapp_login, M::while_it_starts, End::quit},
                      Row{K::whatsapp_login, M::while_it_runs, End::quit},
                      Row{K::whatsapp_login, M::while_it_ends, End::quit},
                      Row{K::gateway_start, M::before_it_starts, End::quit},
                      Row{K::gateway_start, M::while_it_starts, End::quit},
                      Row{K::gateway_start, M::while_it_runs, End::quit},
                      Row{K::gateway_start, M::while_it_runs, End::kill},
                      Row{K::watchdog_respawn, M::while_it_starts, End::quit},
                      Row{K::watchdog_respawn, M::while_it_runs, End::quit},
                      Row{K::watchdog_respawn, M::while_it_runs, End::kill},
                      Row{K::gateway_restart, M::before_it_starts, End::quit},
                      Row{K::gateway_restart, M::while_it_starts, End::quit},
                      Row{K::gateway_restart, M::while_it_runs, End::quit},
                      Row{K::gateway_restart, M::while_it_runs, End::kill}),
    row_name);

}  // namespace
}  // namespace mossling
