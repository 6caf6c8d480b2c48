// The window benchmark, side by side in one run:
//   - start-up to the first painted page and the memory of the whole
//     application (PSS of the program and every WebKit process under it)
//     once loaded, for mossling and for a bare WebKitGTK window showing the
//     same index.html; reported as ratios (goal: at most 1.15 each);
//   - bridge round trips measured in the page: a synchronous and an
//     asynchronous command, a subscription (the transport alone), and a
//     1 MiB answer;
//   - a round trip while the window has a large call in hand: a title asked
//     for with 64 MiB and with 15 MiB of text (both refused, the first before
//     it is sent, the second by the command's bound) and a 10 MiB paste (goal:
//     at most 50 ms each);
//   - the dashboard with a chat of 1,000 messages from the stand-in gateway:
//     memory against a bare window showing the same messages as static HTML
//     (goal: at most 1.35 with the page's script compilers on, as the
//     program runs it; 1.25 with JSC_useJIT=0); a 20 KB Markdown reply streamed at 200 deltas a
//     second in the real window (goals: the page's main thread never held
//     more than 50 ms, its last delta on screen at most 1 s after the final);
//     a 1.5 MB reply in the history (goal: on screen at most 1 s after its
//     chat is opened); long replies streamed in ten deltas (1 MB in 100,000
//     lines, 1 MB of log in one fence, 5 MB of lines, 60 KB of Markdown with
//     a link definition, 1 MB whose data is one line, 1 MB of base64 on one
//     line with no blank) and 1 MB of lines in
//     1,000 (goals: the page's main
//     thread never held more than 100 ms, the last line on screen at most
//     2 s after the final, 5 s for 5 MB, the chat free when the final lands);
//   - a flood: 175,000 one-character deltas a second for 115 s, on the
//     page's own gateway connection and through the HTTP relay (goals: the
//     page answers a probe within 100 ms throughout, its web process stays
//     within 1.5 times its memory before the stream, the reply on screen is
//     exactly the text sent); FLOOD_ONLY=ws or FLOOD_ONLY=http in the
//     environment runs one path, FLOOD_ROW=0, 1 or 2 one row (own
//     connection, relay, relay with the user elsewhere), FLOOD_SECONDS a
//     shorter flood and FLOOD_PIECES other pieces (for a quick look only:
//     the goals are for the full flood of the pieces above);
//   - the interface's message parser, Markdown renderer and other readers
//     of outside text timed in the window's script engine as the program
//     runs it (goals: each hostile text of 50,000
//     characters read in at most 50 ms; twice the size at most 2.5 times
//     the time).
//
// Run on a display of its own:
//   tests/window/headless -- build/bench/window/mossling_window_bench [rounds] [chat|engine|flood]
// The windows are drawn with GTK's GL renderer (WINDOW_BENCH_RENDERER names
// another, cairo for one).
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chat_case.hpp"
#include "engine_case.hpp"
#include "flood_case.hpp"
#include "core/child_process.hpp"
#include "measure.hpp"
#include "window/webdriver.hpp"
#include "window/x11_window.hpp"
#include "support/loopback.hpp"

namespace mossling::window_bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using window_test::X11Display;

struct Sample {
  double paint_ms = 0;
  double pss_mib = 0;
};

Result<Sample> run_once(X11Display& display, const Program& program) {
  const auto start = Clock::now();
  Result<ChildProcess> child = launch(program);
  if (!child) return Err{child.error()};
  Sample sample;
  const auto deadline = start + std::chrono::seconds(60);
  bool painted = false;
  while (!painted && Clock::now() < deadline) {
    if (auto window = display.find("Mossling"); window && window->viewable) {
      Result<window_test::Pixels> pixels = display.capture(*window, 120);
      painted = pixels && window_test::shows_text(*pixels);
    }
    // Often enough to see the first frame, seldom enough to leave the X
    // server (one thread) to the programs measured.
    if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sample.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (painted) {
    // Loaded: the page's own modules have run and the processes settled.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    sample.pss_mib = pss_mib(child->pid());
  }
  stop(*child);
  if (!painted) return Err{fmt::format("{} never painted its page", program.name)};
  return sample;
}

int startup_and_memory(int rounds, const fs::path& scratch) {
  Result<X11Display> display = X11Display::open();
  if (!display) {
    std::fprintf(stderr, "%s\nrun it as: tests/window/headless -- %s\n", display.error().c_str(), "mossling_window_bench");
    return 1;
  }
  std::vector<Program> programs = {
      {"mossling", {MOSSLING_BIN}, scratch / "app-home"},
      {"bare WebKitGTK window", {BARE_WEBVIEW, UI_DIST}, scratch / "bare-home"},
  };
  for (const Program& p : programs) {
    fs::create_directories(p.home / ".tidewell");
    // A gateway port of its own, so the exit sequence frees nothing real.
    std::ofstream(p.home / ".tidewell" / "tidewell.json") << fmt::format(R"({{"gateway":{{"port":{}}}}})",
                                                                        test::free_loopback_port());
  }
  // And a proxy port of its own, so a running Mossling keeps 18800.
  ::setenv("MOSSLING_PROXY_PORT", std::to_string(test::free_loopback_port()).c_str(), 1);
  std::map<std::string, std::vector<double>> paint, memory;
  // Round 0 warms caches for both (fonts, storage folders) and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    for (const Program& p : programs) {
      Result<Sample> s = run_once(*display, p);
      if (!s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
      }
      if (round == 0) continue;
      paint[p.name].push_back(s->paint_ms);
      memory[p.name].push_back(s->pss_mib);
    }
  }
  const std::string app = programs[0].name, bare = programs[1].name;
  // The median is the figure; the least of the runs shows how much of a
  // difference is other load on the machine.
  auto report = [&](const char* title, std::map<std::string, std::vector<double>>& values, const char* unit) {
    fmt::print("{} ({} launches each)\n", title, rounds);
    for (const std::string& name : {app, bare}) {
      fmt::print("  {:<24} median {:8.1f} {}   least {:8.1f} {}\n", name, median(values[name]), unit,
                 least(values[name]), unit);
    }
    fmt::print("  ratio {:.2f} (least {:.2f}; goal <= 1.15)\n", median(values[app]) / median(values[bare]),
               least(values[app]) / least(values[bare]));
  };
  report("start-up to first painted page", paint, "ms");
  report("memory once loaded (PSS of the program and its WebKit processes)", memory, "MiB");
  return 0;
}

// Mean milliseconds per call, measured in the page. The loading screen's
// spinner is stopped first: on a software-rendered display (Xvfb with the
// cairo renderer and no DMA-BUF) every frame of a running animation holds the
// page's thread for tens of milliseconds, which is the display's cost, not
// the bridge's; `animated` shows it.
constexpr const char* kRoundTrips = R"(
  const B = window.__MOSSLING_BRIDGE__;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 300));
  const time = async (n, call) => {
    for (let i = 0; i < 50; i++) await call();
    const t = performance.now();
    for (let i = 0; i < n; i++) await call();
    return (performance.now() - t) / n;
  };
  await settle();
  const animated = await time(50, () => B.invoke("test_echo", {value: "1"}));
  for (const animation of document.getAnimations()) animation.cancel();
  await settle();
  // One echo sent right after a large call: how long the window keeps it waiting.
  const during = async (command, args) => {
    const big = B.invoke(command, args).then(() => "answered", (e) => String(e).slice(0, 60));
    const t = performance.now();
    await B.invoke("test_echo", {value: "1"});
    const echo = performance.now() - t;
    return {echo, answer: await big};
  };
  const worst = async (command, make) => {
    let out = {echo: 0, answer: ""};
    for (let i = 0; i < 5; i++) {
      const r = await during(command, make());
      if (r.echo > out.echo) out = r;
    }
    return out;
  };
  const huge = "x".repeat(64 << 20), large = "x".repeat(15 << 20), paste = "A".repeat(13981016);
  const title64 = await worst("generate_session_title", () => ({firstMessage: huge, firstReply: ""}));
  const title15 = await worst("generate_session_title", () => ({firstMessage: large, firstReply: ""}));
  const paste10 = await worst("save_paste_to_temp", () => ({data: paste, mimeType: "image/png"}));
  await settle();
  return {
    title64, title15, paste10,
    animated,
    sync: await time(1000, () => B.invoke("test_echo", {value: "1"})),
    async: await time(1000, () => B.invoke("test_echo_async", {value: "1"})),
    transport: await time(1000, () => B.shell("app.version")),
    mib: await time(20, () => B.invoke("test_blob", {bytes: 1048576})),
  };)";

int round_trips(const fs::path& scratch) {
  fs::create_directories(scratch / "bridge-home" / "tmp");
  for (const auto& [key, value] : env_for(scratch / "bridge-home")) ::setenv(key.c_str(), value->c_str(), 1);
  // Where the pastes go.
  ::setenv("TMPDIR", (scratch / "bridge-home" / "tmp").c_str(), 1);
  Result<window_test::WebDriver> driver = window_test::WebDriver::start();
  if (!driver) {
    std::fprintf(stderr, "%s\n", driver.error().c_str());
    return 1;
  }
  Result<window_test::WebDriverSession> session = driver->new_session(WINDOW_TEST_APP, {"--automation"});
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().c_str());
    return 1;
  }
  Result<json> r = session->run(kRoundTrips);
  if (!r || !(*r)["ok"].get<bool>()) {
    std::fprintf(stderr, "round trips failed: %s\n", r ? r->dump().c_str() : r.error().c_str());
    return 1;
  }
  const json& v = (*r)["value"];
  fmt::print("bridge round trips (mean, measured in the page)\n");
  fmt::print("  synchronous command      {:8.3f} ms (goal <= 0.5)\n", v["sync"].get<double>());
  fmt::print("  asynchronous command     {:8.3f} ms (goal <= 0.5)\n", v["async"].get<double>());
  fmt::print("  shell operation (no dispatcher) {:8.3f} ms\n", v["transport"].get<double>());
  fmt::print("  1 MiB answer             {:8.3f} ms\n", v["mib"].get<double>());
  fmt::print("  synchronous command while the loading spinner animates {:.3f} ms (display cost)\n",
             v["animated"].get<double>());
  fmt::print("bridge round trip while the window has a large call in hand (worst of 5)\n");
  for (const auto& [key, what] : {std::pair{"title64", "a title from 64 MiB of text"},
                                  std::pair{"title15", "a title from 15 MiB of text"},
                                  std::pair{"paste10", "a 10 MiB paste"}}) {
    fmt::print("  {:<30} {:8.3f} ms (goal <= 50)  the call: {}\n", what, v[key]["echo"].get<double>(),
               v[key]["answer"].get<std::string>());
  }
  return 0;
}

}  // namespace
}  // namespace mossling::window_bench

int main(int argc, char** argv) {
  using namespace mossling::window_bench;
  mossling::ignore_sigpipe();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // A desktop draws the window with its graphics card. The harness's cairo
  // renderer draws every frame in software on the window's thread, which
  // every call from the page and every probe waits behind: with it the idle
  // page alone answers a probe in hundreds of milliseconds, which measures
  // the harness and not the program. GL on this machine is drawn by Mesa in
  // software as well, but its rasterizing is spread over worker threads.
  const char* renderer = std::getenv("WINDOW_BENCH_RENDERER");
  ::setenv("GSK_RENDERER", renderer && *renderer ? renderer : "gl", 1);
  fmt::print("windows drawn by GTK's {} renderer\n", std::getenv("GSK_RENDERER"));
  char pattern[] = "/tmp/mossling-window-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path scratch = pattern;
  // "chat", "engine" or "flood" as the second argument runs that case alone.
  const std::string only = argc > 2 ? argv[2] : "";
  int rc = only.empty() ? startup_and_memory(rounds, scratch) : 0;
  if (rc == 0 && only.empty()) rc = round_trips(scratch);
  if (rc == 0 && (only.empty() || only == "chat")) rc = chat_case(rounds, scratch);
  if (rc == 0 && (only.empty() || only == "engine")) rc = engine_case(scratch);
  if (rc == 0 && (only.empty() || only == "flood")) rc = flood_case(scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return rc;
}
