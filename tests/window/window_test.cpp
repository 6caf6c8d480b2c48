// The real program's window: its size and title, close hides it (the process
// and the bridge live on), a second launch shows it again, and SIGTERM or
// SIGINT run the exit sequence once.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "support/sandbox.hpp"
#include "window/window_fixture.hpp"

namespace mossling::window_test {
namespace {

// Launches the real program before each test, once the fixture is set up. Tests watch it from
// outside, through the X window, the page session and /proc, and read the log text to count what
// it did.
class WindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the program would start on a half-built fixture.
    if (HasFatalFailure()) return;
    launch(MOSSLING_BIN);
  }

  // Signal 0 delivers nothing; kill only reports whether the process could be signalled.
  bool process_alive(int pid) const { return ::kill(pid, 0) == 0; }

  // Every process below `root`, at any depth.
  static std::vector<int> descendants(int root) {
    // One pass over /proc records each process under its parent, so the walk below needs no
    // further reads.
    std::multimap<int, int> children;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      const std::string stat = test::read_file(e.path() / "stat");
      // The name in stat stands in parentheses and may itself hold spaces or ")", so parsing
      // starts after the last one. From "42 (a) b) S 7" the scan begins at "S", skips it and reads
      // parent 7.
      const std::size_t paren = stat.rfind(')');
      int ppid = 0;
      if (paren == std::string::npos || std::sscanf(stat.c_str() + paren + 2, "%*c %d", &ppid) != 1) continue;
      children.emplace(ppid, std::stoi(name));
    }
    std::vector<int> out{root};
    // The list grows while it is scanned, which gives a breadth-first walk; an index stays valid
    // when push_back reallocates. Root 10 with children 11 and 12, and 13 under 11, ends as 11,
    // 12, 13 once the root is erased.
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto [first, last] = children.equal_range(out[i]);
      for (auto it = first; it != last; ++it) out.push_back(it->second);
    }
    out.erase(out.begin());
    return out;
  }

  std::size_t count(const std::string& text, std::string_view needle) const {
    std::size_t n = 0;
    // Stepping by one character also counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }
};

TEST_F(WindowTest, OpensAt980By900TitledMosslingShowingThePage) {
  WindowInfo window = wait_for_window("Mossling", true);
  EXPECT_EQ(window.width, 980);
  EXPECT_EQ(window.height, 900);
  ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
  EXPECT_EQ(settle("Promise.resolve(location.href)")["value"], "app://localhost/index.html");
  // The interface's own module (a chunk loaded on demand) mounted under the page's policy.
  EXPECT_TRUE(session().wait_until(
      R"(Object.keys(document.getElementById("root")).some((k) => k.startsWith("__reactContainer")))", kWait));
  EXPECT_EQ(settle(R"(window.__MOSSLING_BRIDGE__.invoke("is_debug_mode", {}))")["value"], false);
  EXPECT_EQ(settle(R"(window.__MOSSLING_BRIDGE__.invoke("no_such_command", {}))")["error"],
            "Command no_such_command not found");
}

// The page's script engine runs with its compilers: nothing in the
// environment the web process is started with turns them off.
TEST_F(WindowTest, ThePageProcessRunsWithJustInTimeCompilation) {
  WindowInfo window = wait_for_window("Mossling", true);
  ASSERT_TRUE(window.pid);
  ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
  std::vector<int> web_processes;
  for (int pid : descendants(*window.pid)) {
    // Linux cuts comm to 15 characters, hence the shortened name; the prefix match also ignores
    // the trailing line feed.
    if (test::read_file(fmt::format("/proc/{}/comm", pid)).starts_with("WebKitWebProces")) web_processes.push_back(pid);
  }
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(web_processes.empty()) << "no web process under the program";
  for (int pid : web_processes) {
    std::string environ = test::read_file(fmt::format("/proc/{}/environ", pid));
    // Entries in environ end in NUL. Turning these into line feeds, and putting one in front, lets
    // the search match a variable name only at the start of an entry, the first included.
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    EXPECT_EQ(("\n" + environ).find("\nJSC_useJIT="), std::string::npos) << "web process " << pid;
  }
}

TEST_F(WindowTest, CloseHidesTheWindowAndASecondLaunchShowsIt) {
  WindowInfo window = wait_for_window("Mossling", true);
  ASSERT_TRUE(window.pid);
  ASSERT_TRUE(display().request_close(window));
  // The close request is only a message, so the test waits until the window is found but no longer
  // viewable.
  wait_for_window("Mossling", false);
  ASSERT_TRUE(session().wait_until("document.visibilityState === 'hidden'", kWait));
  EXPECT_TRUE(process_alive(*window.pid));
  EXPECT_EQ(settle(R"(window.__MOSSLING_BRIDGE__.invoke("is_debug_mode", {}))")["value"], false)
      << "the hidden window still answers";

  SpawnOptions again;
  again.argv = {MOSSLING_BIN};
  again.stdout_mode = Stdio::null;
  Result<ChildProcess> second = ChildProcess::spawn(again);
  ASSERT_TRUE(second) << second.error();
  Result<std::optional<ExitStatus>> status = second->wait_for(kWait);
  // Both the result and the optional inside it must hold a value before the exit code is read.
  ASSERT_TRUE(status && *status) << "a second launch hands over to the first and ends";
  EXPECT_EQ((*status)->code(), 0);

  wait_for_window("Mossling", true);
  EXPECT_TRUE(session().wait_until("document.visibilityState === 'visible'", kWait));
  EXPECT_EQ(count(log_text(), "shutdown_gateway_child: entry"), 0u) << "neither launch ran the exit sequence";
}

TEST_F(WindowTest, QuitRunsTheExitSequenceOnce) {
  const struct {
    const char* how;
    std::function<void(int pid)> quit;
  } ways[] = {
      // A second signal while the exit sequence runs must not start it again.
      {"SIGTERM, then SIGINT", [](int pid) { ::kill(pid, SIGTERM), ::kill(pid, SIGINT); }},
      {"SIGINT", [](int pid) { ::kill(pid, SIGINT); }},
      {"the quit action", [](int) { EXPECT_TRUE(activate_quit_action()); }},
  };
  bool first = true;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    // SetUp already launched the program for the first way; each later one needs a new launch
    // because the previous run has ended.
    if (!first) launch(MOSSLING_BIN);
    first = false;
    // The log text carries over between runs, so its length here marks where this way's share
    // begins. The log must only grow for the substr below to hold.
    const std::string before = log_text();
    WindowInfo window = wait_for_window("Mossling", true);
    ASSERT_TRUE(window.pid);
    ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
    way.quit(*window.pid);
    // Waiting for the process to end before reading the log lets a wrongly repeated exit sequence
    // show up in the counts.
    ASSERT_TRUE(wait_for_exit(*window.pid, kWait)) << "the program ends after the exit sequence";
    end_session();

    const std::string log = log_text().substr(before.size());
    EXPECT_EQ(count(log, "shutdown_gateway_child: entry"), 1u) << log;
    EXPECT_EQ(count(log, "shutdown_gateway_child: no child process to stop"), 1u);
    EXPECT_EQ(count(log, fmt::format("running cleanup command: lsof -nP -t -iTCP:{} -sTCP:LISTEN",
                                     gateway_port())),
              1u)
        << log;
  }
}

}  // namespace
}  // namespace mossling::window_test
