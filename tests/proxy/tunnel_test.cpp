// The public tunnel with the shared fake cloudflared on PATH: the address
// scan, the commands, the start-up task, and the tunnel following the proxy
// server it publishes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "app/managed_state.hpp"
#include "core/child_process.hpp"
#include "core/timing.hpp"
#include "gateway/health_probe.hpp"
#include "proxy/proxy_commands.hpp"
#include "proxy/proxy_test_support.hpp"
#include "proxy/tunnel.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/peak_memory.hpp"

namespace mossling::test {
namespace {

using namespace std::chrono_literals;

// Drives the tunnel commands and the start-up task against a fake cloudflared linked into the
// sandbox, and checks their answers, the log and the process left behind. The fixture picks a free
// port, points the fake at two report files and shortens the start delay; a test then brings the
// server up before asking for a tunnel, which is refused otherwise. The fake reports its
// arguments, one line for each run, and a running byte count, and the helpers read both back.
// Environment variables steer what the fake prints, so they must be set before the start they are
// meant for.
const std::string kUrl = "https://calm-river-42.trycloudflare.com";

TEST(TunnelUrl, OnlyALowercaseLabelOnTheQuickTunnelDomainIsTaken) {
  // A line may hold several addresses: the first that fits is taken and its path dropped, while
  // one on another domain is passed over and the scan goes on. A label with a dot or a capital
  // yields nothing, not a shortened match.
  struct Case {
    std::string_view line;
    std::optional<std::string> url;
  } cases[] = {
      {"2026-01-01T00:00:01Z INF |  https://calm-river-42.trycloudflare.com   |",
       "https://calm-river-42.trycloudflare.com"},
      {"https://a-1.trycloudflare.com/path and https://b.trycloudflare.com", "https://a-1.trycloudflare.com"},
      {"see https://x.example.com then https://y.trycloudflare.com", "https://y.trycloudflare.com"},
      {"https://Calm-River-42.trycloudflare.com", std::nullopt},
      {"https://calm.river.trycloudflare.com", std::nullopt},
      {"https://.trycloudflare.com", std::nullopt},
      {"http://calm-river-42.trycloudflare.com", std::nullopt},
      {"Requesting new quick Tunnel on trycloudflare.com...", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_tunnel_url(c.line), c.url) << c.line;
  }
}

class Tunnel : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // timing() hands out one shared object, so its values are copied before the first change and
    // written back in TearDown; otherwise a short limit would leak into later tests.
    saved_timing_ = timing();
    port_ = free_loopback_port();
    ::setenv("MOSSLING_PROXY_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("CLOUDFLARED_FAKE_RECORD", record().c_str(), 1);
    ::setenv("CLOUDFLARED_FAKE_PROGRESS", (sandbox().home() / "cloudflared-progress").c_str(), 1);
    // Linked under the plain name, so a test can make cloudflared missing by removing this one
    // link.
    std::filesystem::create_symlink(std::filesystem::path(MOSSLING_TEST_FAKES_DIR) / "cloudflared",
                                    sandbox().bin() / "cloudflared");
    timing().tunnel_start_delay = 10ms;
  }
  void TearDown() override {
    // The tunnel goes first and the sandbox last, so no child is left writing into a directory
    // that is being torn down. Stopping when nothing runs is answered without an error, so a test
    // may have stopped both already.
    call("stop_tunnel");
    call("stop_proxy_server");
    timing() = saved_timing_;
    AppTest::TearDown();
  }
  std::filesystem::path record() { return sandbox().home() / "cloudflared-runs"; }
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    // No file yet means the fake has not been started, which counts as no runs.
    if (!std::filesystem::exists(record())) return out;
    std::istringstream lines(read_file(record()));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  void start_server() {
    ASSERT_TRUE(call("start_proxy_server").ok);
    // The command's answer does not prove that the port is open, so the helper waits until a
    // connection is accepted. start_tunnel would be refused before that.
    ASSERT_TRUE(eventually([this] { return loopback_port_accepts(port_, 200ms); }));
  }
  CallOutcome start_tunnel() { return call("start_tunnel", json::object()); }
  ProxyServerState& state() { return app->state<ProxyServerState>(); }
  // Gives 0 when the slot holds no child. Don't pass that 0 to kill(), which takes it as the
  // caller's whole process group.
  pid_t tunnel_pid() {
    auto slot = tunnel_state(state()).child.lock();
    return *slot ? (*slot)->pid() : 0;
  }
  std::uint64_t bytes_drained() {
    const auto file = sandbox().home() / "cloudflared-progress";
    if (!std::filesystem::exists(file)) return 0;
    const std::string text = read_file(file);
    // The file can be there and still be empty; std::stoull throws on empty text, so that reads as
    // 0.
    return text.empty() ? 0 : std::stoull(text);
  }

  Timing saved_timing_;
  std::uint16_t port_ = 0;
};

TEST_F(Tunnel, StartsOnceRunsDrainedAndStops) {
  start_server();
  CallOutcome started = start_tunnel();
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_EQ(started.value, kUrl);
  EXPECT_EQ(runs(), std::vector<std::string>{fmt::format("tunnel --url http://localhost:{}", port_)});
  EXPECT_EQ(call("get_tunnel_url").value, kUrl);
  // cloudflared writes on after its address; it must never stall on the pipe.
  EXPECT_TRUE(eventually([this] { return bytes_drained() > 1'000'000; }, 20s)) << bytes_drained();

  // A second start finds the running child and answers with its address; the run count staying at
  // 1 shows that nothing was launched.
  EXPECT_EQ(start_tunnel().value, kUrl);
  EXPECT_EQ(runs().size(), 1u);
  const std::vector<std::string> messages = log_messages();
  EXPECT_EQ(messages.back(), fmt::format("start_tunnel: tunnel already running at {}", kUrl));
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      fmt::format("start_tunnel: launching cloudflared tunnel --url http://localhost:{}", port_)),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), fmt::format("start_tunnel: tunnel URL = {}", kUrl)),
            messages.end());

  // Read before the stop, which empties the slot.
  const pid_t pid = tunnel_pid();
  EXPECT_EQ(call("stop_tunnel").value, nullptr);
  // Signal 0 is not delivered, it only asks whether the process exists. A killed child that nobody
  // waited for would still exist, so the failure proves the reaping too.
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
  EXPECT_EQ(tunnel_pid(), 0);
  EXPECT_EQ(call("get_tunnel_url").value, nullptr);
  const std::vector<std::string> after = log_messages();
  // Guards the index below: with fewer than two messages size() - 2 would wrap round.
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[after.size() - 2], "stop_tunnel_process: killing cloudflared");
  EXPECT_EQ(after.back(), "stop_tunnel: tunnel stopped");

  ::setenv("CLOUDFLARED_FAKE_LABEL", "second-run", 1);
  // The new label gives a different address, so an answer remembered from the first run would show
  // up here.
  EXPECT_EQ(start_tunnel().value, "https://second-run.trycloudflare.com");
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(Tunnel, PublishesOnlyAServerOfOursThatListens) {
  const std::string refusal = "Proxy server is not running. Start the proxy first.";
  EXPECT_EQ(start_tunnel().error(), refusal);
  {
    // Something listens on the port, but it is not our server. start_proxy_server still answers
    // ok, so start_tunnel has to know whether our own server got the port.
    PortHolder holder(port_);
    ASSERT_TRUE(call("start_proxy_server").ok);
    EXPECT_EQ(start_tunnel().error(), refusal);
  }
  // Clears the server that never got its port before a new one is started on the port the holder
  // has let go.
  call("stop_proxy_server");
  start_server();
  ASSERT_EQ(start_tunnel().value, kUrl);
  const pid_t pid = tunnel_pid();

  // Stopping the server stops publishing it.
  EXPECT_EQ(call("stop_proxy_server").value, nullptr);
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(call("get_tunnel_url").value, nullptr);
  EXPECT_EQ(start_tunnel().error(), refusal);
  // One run after three refusals: a refused start does not launch cloudflared.
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(call("stop_tunnel").value, nullptr);
}

// cloudflared outlives nothing of the server it publishes: it holds no socket
// of ours, so once the server stops its port refuses connections.
TEST_F(Tunnel, CloudflaredHoldsNoSocketOfTheServer) {
  start_server();
  ASSERT_EQ(start_tunnel().value, kUrl);
  // Checked while the child runs. A listening socket stays open as long as one process holds a
  // copy, so an inherited one could keep the port accepting after the server closed its own.
  EXPECT_EQ(sockets_held_by(tunnel_pid()), std::vector<std::string>{});
  EXPECT_EQ(call("stop_proxy_server").value, nullptr);
  EXPECT_TRUE(eventually([this] { return !loopback_port_accepts(port_, 200ms); }));
}

TEST_F(Tunnel, ATunnelThatEndedByItselfIsNotReportedAsRunning) {
  start_server();
  ASSERT_EQ(start_tunnel().value, kUrl);
  ASSERT_EQ(::kill(tunnel_pid(), SIGKILL), 0);
  // Polled, because the child's death is noticed a little after the signal. The call itself must
  // find that the child has ended, as no stop command was given.
  EXPECT_TRUE(eventually([this] { return call("get_tunnel_url").value == nullptr; }));
  EXPECT_EQ(tunnel_pid(), 0);
  ::setenv("CLOUDFLARED_FAKE_LABEL", "fresh", 1);
  // The dead child must not count as running, or this start would answer with the old address.
  EXPECT_EQ(start_tunnel().value, "https://fresh.trycloudflare.com");
}

TEST_F(Tunnel, WithoutAnAddressInTimeTheChildIsKilled) {
  start_server();
  const std::string timed_out = "Timed out waiting for cloudflared tunnel URL (15s)";
  struct Case {
    const char* mode;
    // Written into the shared timing before each start. The late address comes after 5 s, well
    // past the 1500 ms given to that case.
    std::chrono::milliseconds limit;
  } cases[] = {
      // Ends at once: the answer does not wait for the limit.
      {"exit", 30000ms},
      // Long enough for the fake to start and record its run on a busy
      // machine, short of the late address.
      {"other-domain", 1500ms},
      {"capitals", 1500ms},
      {"late", 1500ms},
  };
  ::setenv("CLOUDFLARED_FAKE_LATE_SECONDS", "5", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("CLOUDFLARED_FAKE_MODE", c.mode, 1);
    timing().tunnel_url_limit = c.limit;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(start_tunnel().error(), timed_out);
    // For "exit" the limit is 30 s, so an answer within 10 s shows that the child's end was
    // noticed and the limit not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(tunnel_pid(), 0);
    EXPECT_EQ(call("get_tunnel_url").value, nullptr);
  }
  // One run for each of the four cases, so each failure came from a child that was really
  // launched.
  EXPECT_EQ(runs().size(), 4u);
}

// A stop (the quit among them) at any step of a start: while cloudflared is
// looked for, and while it runs without having given its address, when only
// the worker holds it. The start ends, no cloudflared is left running, and a
// later start is not refused; after the quit's own stop every start ends.
TEST_F(Tunnel, AStopAtAnyStepOfAStartEndsIt) {
  start_server();
  const auto marker = sandbox().home() / "which-ran";
  // Stands in for the real which: it leaves the marker, then sleeps 2 s before passing the call
  // on, which holds the search open long enough for a stop to fall into it.
  sandbox().write_program("which", "touch " + shell_quote(marker.string()) + "\nsleep 2\nexec /usr/bin/which \"$@\"\n");
  ::setenv("CLOUDFLARED_FAKE_MODE", "late", 1);
  ::setenv("CLOUDFLARED_FAKE_LATE_SECONDS", "60", 1);
  // The limit (120 s) and the late address (60 s) both lie beyond the 20 s the test waits, so only
  // the stop can end the start in time.
  timing().tunnel_url_limit = 120000ms;
  struct Case {
    const char* step;
    std::function<bool()> reached;
  } cases[] = {
      {"looking for cloudflared", [&] { return std::filesystem::exists(marker); }},
      {"waiting for its address", [&] {
         // The pid is shared with the thread that runs the start, so it is read under its lock.
         std::lock_guard held(tunnel_state(state()).starting.lock);
         return tunnel_state(state()).starting.pid.has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::filesystem::remove(marker);
    const std::size_t runs_before = runs().size();
    // The start blocks until it has an address or is stopped, so it runs on a thread of its own
    // while the test stops it from here.
    std::future<CallOutcome> started = std::async(std::launch::async, [this] { return start_tunnel(); });
    ASSERT_TRUE(eventually(c.reached));
    pid_t starting = 0;
    {
      std::lock_guard held(tunnel_state(state()).starting.lock);
      starting = tunnel_state(state()).starting.pid.value_or(0);
    }
    stop_tunnel_child(state());
    ASSERT_EQ(started.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(started.get().error(), "Tunnel stopped while starting");
    // Without a pid the stop came before the launch, so the run count must not have grown. The
    // check for 0 also keeps kill() off the test's own process group.
    if (starting != 0) {
      EXPECT_NE(::kill(starting, 0), 0) << "cloudflared still runs";
    } else {
      EXPECT_EQ(runs().size(), runs_before) << "cloudflared was started after the stop";
    }
    EXPECT_EQ(tunnel_pid(), 0);
    EXPECT_EQ(call("get_tunnel_url").value, nullptr);
  }
  // Takes the slow which away, so the next start searches at normal speed.
  std::filesystem::remove(sandbox().bin() / "which");
  ::unsetenv("CLOUDFLARED_FAKE_MODE");
  EXPECT_EQ(start_tunnel().value, kUrl) << "a later start is not refused";
  close_tunnels(state());  // the quit
  EXPECT_EQ(tunnel_pid(), 0);
  EXPECT_EQ(start_tunnel().error(), "Tunnel stopped while starting");
  EXPECT_EQ(tunnel_pid(), 0);
}

// A line of 64 MiB without an end before the banner is read past as any
// child's long line, cut and not held: the address after it is found in time.
TEST_F(Tunnel, TheAddressAfterALineOf64MiBIsFound) {
  start_server();
  ::setenv("CLOUDFLARED_FAKE_MODE", "long-line", 1);
  // Created before the start, so the growth covers the reading of the long line.
  PeakMemory peak;
  CallOutcome started = start_tunnel();
  ::unsetenv("CLOUDFLARED_FAKE_MODE");
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_EQ(started.value, kUrl);
  // 16 MiB is a quarter of the line, so holding it whole would break this bound.
  EXPECT_LT(peak.growth(), 16u << 20);
}

TEST_F(Tunnel, MissingCloudflaredIsNamed) {
  std::filesystem::remove(sandbox().bin() / "cloudflared");
  ::setenv("PATH", sandbox().bin().c_str(), 1);
  sandbox().write_program("which", "exit 1");
  // The server has to run, or the refusal about the proxy would be answered instead.
  start_server();
  EXPECT_EQ(start_tunnel().error(), "cloudflared not found. Install cloudflared from its makers' Linux packages");
}

TEST_F(Tunnel, TheStartUpTaskPublishesTheServerOnceItListens) {
  StderrCapture err;
  proxy_auto_start(app);
  // The whole of stderr is compared, so a server error or a second line would fail the test. The
  // text is read right after the call, which must therefore return only when the tunnel is up.
  EXPECT_EQ(err.text(), fmt::format("tunnel auto-start: running at {}\n", kUrl));
  EXPECT_EQ(call("get_tunnel_url").value, kUrl);
  EXPECT_EQ(call("get_proxy_port").value, port_);
}

TEST_F(Tunnel, TheStartUpTaskSkipsTheTunnelWhenThePortIsNotOurs) {
  PortHolder holder(port_);
  StderrCapture err;
  proxy_auto_start(app);
  const std::string text = err.text();
  EXPECT_NE(text.find("proxy auto-start: server error: "), std::string::npos) << text;
  // The reason in the middle is left open; only the start and the end of the line are pinned.
  EXPECT_NE(text.find("tunnel auto-start: "), std::string::npos) << text;
  EXPECT_NE(text.find(" (mobile access will require manual tunnel start)\n"), std::string::npos) << text;
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(call("get_tunnel_url").value, nullptr);
}

TEST_F(Tunnel, TheStartUpTaskReportsAWorkerFailure) {
  ::setenv("CLOUDFLARED_FAKE_MODE", "exit", 1);
  StderrCapture err;
  proxy_auto_start(app);
  // An ended child and a missed limit share one message, so the 15 s appear here although the fake
  // exits at once.
  EXPECT_EQ(err.text(), "tunnel auto-start: Timed out waiting for cloudflared tunnel URL (15s) "
                        "(mobile access will require manual tunnel start)\n");
  EXPECT_EQ(call("get_proxy_port").value, port_) << "the server is not affected";
}

}  // namespace
}  // namespace mossling::test
