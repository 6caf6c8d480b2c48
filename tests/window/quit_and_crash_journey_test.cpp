// Two ends a user meets in the real window: quitting while set-up restarts
// the gateway leaves no gateway running once the program has ended; and when
// the page's web process is killed, the page comes back by itself.
#include <signal.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/process_table.hpp"
#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The web processes among the descendants of `root` (WebKit may start them
// through a sandbox helper).
std::vector<pid_t> web_processes(pid_t root) {
  std::vector<pid_t> found, parents{root};
  for (bool grew = true; grew;) {
    grew = false;
    for_each_process([&](const ProcessEntry& entry) {
      if (std::find(parents.begin(), parents.end(), entry.parent) == parents.end() ||
          std::find(parents.begin(), parents.end(), entry.pid) != parents.end())
        return true;
      parents.push_back(entry.pid);
      grew = true;
      const std::string comm = test::read_file(fs::path("/proc") / std::to_string(entry.pid) / "comm");
      if (comm.starts_with("WebKitWebProces")) found.push_back(entry.pid);
      return true;
    });
  }
  return found;
}

class QuitDuringRestartJourney : public JourneyFixture {
 protected:
  // Set-up from an empty home restarts the gateway near its end.
  QuitDuringRestartJourney() : JourneyFixture(JourneyHome::empty) {}
};

TEST_F(QuitDuringRestartJourney, NoGatewayRunsOnceTheProgramHasEnded) {
  // A gateway takes a while to listen, so the quit comes while the restart
  // still waits for its new gateway.
  set_gateway_knobs({{"TIDEWELL_FAKE_START_DELAY_MS", "2000"}});
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));
  ASSERT_TRUE(test::eventually([&] { return gateway_runs({"gateway", "restart"}) > 0; }, kSetUpLimit))
      << diagnostics();

  quit_app();

  const fs::path daemon_file = state_dir() / "gateway.pid";
  if (fs::exists(daemon_file)) {
    const pid_t daemon = std::stoi(test::read_file(daemon_file));
    const bool gone = test::eventually([&] {
      std::optional<ProcessEntry> entry = read_process(daemon);
      return !entry || !entry->running();
    });
    if (!gone) ::kill(daemon, SIGKILL);  // leave nothing behind a failure
    EXPECT_TRUE(gone) << "the restarted gateway outlived the program\n" << log_text();
  }
  EXPECT_FALSE(gateway_healthy()) << log_text();
}

class WebProcessKilledJourney : public JourneyFixture {};

// The driver's session goes with the web process, so the page's coming back
// is read from the program's log: the page's own start-up line again.
TEST_F(WebProcessKilledJourney, ThePageComesBack) {
  start_app();
  ASSERT_NO_FATAL_FAILURE(wait_for_text("Sign in with Google"));
  constexpr std::string_view kPageStarted = "GatewayClient created";
  ASSERT_TRUE(test::eventually([&] { return count_in_log(kPageStarted) > 0; })) << log_text();
  const std::size_t loads = count_in_log(kPageStarted);
  std::vector<pid_t> web = web_processes(static_cast<pid_t>(*app_pid()));
  ASSERT_FALSE(web.empty()) << "no web process found";
  for (pid_t pid : web) ::kill(pid, SIGKILL);

  EXPECT_TRUE(test::eventually([&] { return count_in_log(kPageStarted) > loads; }, 20s))
      << "the page did not start again\n" << log_text();
  EXPECT_EQ(count_in_log("web_process_terminated: the web process crashed, reloading the page"), 1u) << log_text();
  EXPECT_FALSE(web_processes(static_cast<pid_t>(*app_pid())).empty()) << "no new web process";
  end_session();
}

}  // namespace
}  // namespace mossling::window_test
