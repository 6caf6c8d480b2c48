#include "flood_case.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "dashboard_home.hpp"
#include "measure.hpp"
#include "support/account_standin.hpp"
#include "support/loopback.hpp"
#include "window/webdriver.hpp"
#include "window/x11_window.hpp"

namespace mossling::window_bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_test::http_request;
using window_test::HttpReply;
using window_test::X11Display;

constexpr long long kPerSecond = 175'000;
// Within the 120 s that the backend gives one HTTP exchange, its connection
// and its end included; the page's own connection gets the same stream.
constexpr long long kSeconds = 115;
constexpr long long kDeltas = kPerSecond * kSeconds;
// The reply's pieces, one character each, taken round and round.
constexpr const char* kPieces = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr const char* kAccountToken = "owner-token";

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A home that opens on the dashboard, and its stand-in gateway.
class FloodHome {
 public:
  explicit FloodHome(fs::path home)
      : home_(std::move(home)), port_(test::free_loopback_port()), program_(prepare_dashboard_home(home_, port_)) {}

  const fs::path& home() const { return home_; }
  const fs::path& program() const { return program_; }

  // The gateway, flooding every reply; with `http`, its WebSocket refuses
  // chat.send, so that the page sends through the backend's HTTP relay.
  Result<ChildProcess> start_gateway(bool http) const {
    std::error_code ec;
    fs::remove_all(home_ / ".tidewell" / "agents", ec);
    fs::remove_all(home_ / ".tidewell" / "logs", ec);
    SpawnOptions options;
    options.argv = {TIDEWELL_BIN, "gateway"};
    options.env = env_for(home_);
    std::map<std::string, std::string> knobs = {
        {"TIDEWELL_FAKE_CONTROL_ROUTES", "1"},
        {"TIDEWELL_FAKE_WS_TICK_MS", "0"},
        {"TIDEWELL_FAKE_LOG", "home"},
        {"TIDEWELL_FAKE_REPLY", kPieces},
        {"TIDEWELL_FAKE_DELTA_CHARS", "1"},
        {"TIDEWELL_FAKE_FLOOD_DELTAS", std::to_string(kDeltas)},
        {"TIDEWELL_FAKE_FLOOD_PER_SECOND", std::to_string(kPerSecond)},
    };
    if (http) knobs["TIDEWELL_FAKE_WS_FAIL_CHAT_SEND"] = "this reply goes through the HTTP relay";
    for (const auto& [name, value] : knobs) options.env.emplace_back(name, value);
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::null;
    Result<ChildProcess> child = ChildProcess::spawn(options);
    if (!child) return child;
    const auto deadline = Clock::now() + 20s;
    for (;;) {
      Result<HttpReply> health = http_request(port_, "GET", "/health", {}, 2s);
      if (health && health->status == 200) return child;
      if (Clock::now() > deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    stop(*child);
    return Err{"the stand-in gateway never answered /health"};
  }

  // Whether the page's own connection has finished its handshake.
  bool page_connected() const {
    Result<HttpReply> reply = http_request(port_, "GET", "/__standin/log", {}, 5s);
    return reply && reply->status == 200 && reply->body.find(R"("method":"connect")") != std::string::npos;
  }

  // The flood's own count and time, from the gateway's log.
  std::optional<std::pair<long long, long long>> flood_sent() const {
    std::ifstream log(home_ / ".tidewell" / "logs" / "gateway.log");
    const std::regex line("flood sent ([0-9]+) deltas in ([0-9]+) ms");
    std::optional<std::pair<long long, long long>> out;
    for (std::string text; std::getline(log, text);) {
      std::smatch m;
      if (std::regex_search(text, m, line)) out = std::pair{std::stoll(m[1]), std::stoll(m[2])};
    }
    return out;
  }

 private:
  fs::path home_;
  int port_;
  fs::path program_;
};

// The memory of the page's web process (PSS, MiB).
double web_process_mib(int app) {
  Memory m = memory_of_named(app, "WebKitWebProces");
  return m.pss_mib;
}

// Types the message and sends it as the user would; a timer probe notes the
// longest the page's main thread kept it waiting from then on.
constexpr const char* kSendScript = R"(
  window.__stall = 0;
  let tick = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.__stall = Math.max(window.__stall, now - tick - 10);
    tick = now;
  }, 10);
  const box = document.querySelector('textarea[aria-label="Message"]');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "flood please");
  box.dispatchEvent(new Event("input", { bubbles: true }));
  box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;)";

// The probe: whether the chat is still busy (its send button queues), and the stall so far.
constexpr const char* kProbeScript =
    R"(return [!!document.querySelector('button[title="Queue message"]'), window.__stall];)";

// The reply on screen against the text sent: the longest part of the last bubble.
constexpr const char* kCheckScript = R"(
  const [pieces, count] = arguments;
  const sent = pieces.repeat(Math.floor(count / pieces.length)) + pieces.slice(0, count % pieces.length);
  const bubbles = document.querySelectorAll('[data-testid="chat-messages"] article');
  const last = bubbles[bubbles.length - 1];
  let shown = "";
  for (const part of last ? last.children : []) if (part.textContent.length > shown.length) shown = part.textContent;
  return [shown === sent, shown.length, sent.length];)";

struct FloodFigures {
  long long sent = 0;
  double stream_s = 0;
  double until_idle_s = 0;
  double longest_probe_ms = 0;
  double longest_stall_ms = 0;
  double memory_before_mib = 0;
  double memory_peak_mib = 0;
  bool exact = false;
  long long shown_chars = 0;
  std::string load;
};

// The page opened signed in on the dashboard and connected; then the flood,
// probed every quarter second, its memory taken every second.
Result<FloodFigures> flood_in(const window_test::WebDriverSession& session, const FloodHome& home, int app) {
  FloodFigures figures;
  const auto connected_by = Clock::now() + 60s;
  while (!home.page_connected()) {
    if (Clock::now() > connected_by) return Err{"the page never connected to the gateway"};
    std::this_thread::sleep_for(200ms);
  }
  // Settled: the first history loads are done.
  std::this_thread::sleep_for(5s);
  std::vector<double> before;
  for (int i = 0; i < 3; ++i, std::this_thread::sleep_for(1s)) before.push_back(web_process_mib(app));
  figures.memory_before_mib = median(before);
  figures.memory_peak_mib = figures.memory_before_mib;

  if (Result<json> sent = session.execute(kSendScript); !sent) return Err{sent.error()};
  const auto start = Clock::now();
  auto sampled = start;
  bool seen_busy = false;
  while (ms_since(start) < (kSeconds + 300) * 1000.0) {
    const auto asked = Clock::now();
    Result<json> probe = session.execute(kProbeScript);
    figures.longest_probe_ms = std::max(figures.longest_probe_ms, ms_since(asked));
    if (Clock::now() - sampled >= 1s) {
      sampled = Clock::now();
      figures.memory_peak_mib = std::max(figures.memory_peak_mib, web_process_mib(app));
    }
    if (probe && probe->is_array()) {
      figures.longest_stall_ms = (*probe)[1].get<double>();
      if ((*probe)[0] == true) {
        seen_busy = true;
      } else if (seen_busy) {
        break;
      }
    }
    std::this_thread::sleep_for(250ms);
  }
  figures.until_idle_s = ms_since(start) / 1000.0;
  figures.load = load_average();
  // A few more seconds with the reply landed (history loads follow a final).
  for (int i = 0; i < 5; ++i, std::this_thread::sleep_for(1s)) {
    figures.memory_peak_mib = std::max(figures.memory_peak_mib, web_process_mib(app));
  }
  Result<json> check = session.execute(kCheckScript, json::array({kPieces, kDeltas}));
  if (!check) return Err{check.error()};
  figures.exact = (*check)[0] == true;
  figures.shown_chars = (*check)[1].get<long long>();
  if (auto sent = home.flood_sent()) {
    figures.sent = sent->first;
    figures.stream_s = static_cast<double>(sent->second) / 1000.0;
  }
  if (!seen_busy) return Err{"the chat was never seen busy"};
  return figures;
}

Result<FloodFigures> flood_once(X11Display& display, const FloodHome& home, bool http) {
  for (const auto& [key, value] : env_for(home.home())) ::setenv(key.c_str(), value->c_str(), 1);
  Result<ChildProcess> gateway = home.start_gateway(http);
  if (!gateway) return Err{gateway.error()};
  Result<FloodFigures> figures = Err{"not run"};
  {
    Result<window_test::WebDriver> driver = window_test::WebDriver::start();
    if (!driver) return Err{driver.error()};
    Result<window_test::WebDriverSession> session = driver->new_session(home.program().string(), {"--automation"});
    if (!session) return Err{session.error()};
    (void)session->execute(
        fmt::format("localStorage.setItem('mossling_auth_token', '{}'); location.reload(); return true;", kAccountToken));
    auto window = display.find("Mossling");
    if (Result<void> r = session->wait_until(R"(!!document.querySelector('textarea[aria-label="Message"]'))", 90s); !r) {
      figures = Err{fmt::format("the chat never showed: {}", r.error())};
    } else if (!window || !window->pid) {
      figures = Err{"no window of the program"};
    } else {
      figures = flood_in(*session, home, *window->pid);
    }
    session->end();
    if (window && window->pid) ::kill(*window->pid, SIGTERM);
    const auto gone_by = Clock::now() + 30s;
    while (display.find("Mossling") && Clock::now() < gone_by) std::this_thread::sleep_for(100ms);
  }
  stop(*gateway);
  return figures;
}

void report(const char* path, const FloodFigures& f) {
  fmt::print("  {}\n", path);
  fmt::print("    the gateway sent {} deltas in {:.1f} s ({:.0f} a second); the chat free again {:.1f} s after the send\n",
             f.sent, f.stream_s, f.stream_s > 0 ? f.sent / f.stream_s : 0.0, f.until_idle_s);
  fmt::print("    longest answer to a probe:                  {:8.0f} ms (goal <= 100)\n", f.longest_probe_ms);
  fmt::print("    longest stall of the page's main thread:    {:8.0f} ms\n", f.longest_stall_ms);
  fmt::print("    web process memory: before {:.0f} MiB, at most {:.0f} MiB: {:.2f} times (goal <= 1.5)\n",
             f.memory_before_mib, f.memory_peak_mib, f.memory_peak_mib / std::max(1.0, f.memory_before_mib));
  fmt::print("    the reply on screen: {} ({} of {} characters)\n", f.exact ? "exactly the text sent" : "NOT the text sent",
             f.shown_chars, kDeltas);
  fmt::print("    machine {}\n", f.load);
}

}  // namespace

int flood_case(const fs::path& scratch) {
  Result<X11Display> display = X11Display::open();
  if (!display) {
    std::fprintf(stderr, "%s\n", display.error().c_str());
    return 1;
  }
  ::setenv("MOSSLING_PROXY_PORT", std::to_string(test::free_loopback_port()).c_str(), 1);
  ::setenv("MOSSLING_UPDATE_ENDPOINT", fmt::format("http://127.0.0.1:{}/updates", test::free_loopback_port()).c_str(), 1);
  test::AccountStandin account(scratch);
  fmt::print("a flood: {} one-character deltas a second for {} s from the stand-in gateway\n", kPerSecond, kSeconds);
  const std::pair<const char*, bool> paths[] = {{"the page's own gateway connection", false},
                                                {"the backend's HTTP relay", true}};
  int i = 0;
  for (const auto& [path, http] : paths) {
    FloodHome home(scratch / fmt::format("flood-home-{}", i++));
    Result<FloodFigures> figures = flood_once(*display, home, http);
    if (!figures) {
      std::fprintf(stderr, "flood, %s: %s\n", path, figures.error().c_str());
      return 1;
    }
    report(path, *figures);
  }
  return 0;
}

}  // namespace mossling::window_bench
