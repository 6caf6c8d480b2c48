#include "flood_case.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "chat_scripts.hpp"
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
// FLOOD_SECONDS and FLOOD_PIECES change both for a quick look.
const char* const kSecondsSet = std::getenv("FLOOD_SECONDS");
const long long kSeconds = kSecondsSet != nullptr && std::atoll(kSecondsSet) > 0 ? std::atoll(kSecondsSet) : 115;
const long long kDeltas = kPerSecond * kSeconds;
// The reply's pieces, one character each, taken round and round.
const char* const kPiecesSet = std::getenv("FLOOD_PIECES");
const char* const kPieces = kPiecesSet != nullptr && *kPiecesSet != '\0' ? kPiecesSet : "abcdefghijklmnopqrstuvwxyz0123456789";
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

// A timer that notes the longest the page's main thread kept it waiting
// (window.__stall, set back to 0 at each stretch of the run).
constexpr const char* kStallScript = R"(
  window.__stall = 0;
  let tick = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.__stall = Math.max(window.__stall, now - tick - 10);
    tick = now;
  }, 10);
  return true;)";

// The probe: whether the chat shown is busy (its send button queues), and the stall so far.
constexpr const char* kProbeScript =
    R"(return [!!document.querySelector('button[title="Queue message"]'), window.__stall];)";

// Leaves the chat for another view of the dashboard (a new chat cannot be
// opened while the chat is busy), or goes back to the main chat.
constexpr const char* kOtherViewScript = R"(
  const find = (label) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
  if (!find("Usage")) find("Agent")?.click();
  return new Promise((resolve) => {
    let tries = 0;
    const go = () => {
      const button = find("Usage");
      if (button) button.click();
      if (button || ++tries > 50) resolve(!!button);
      else setTimeout(go, 20);
    };
    go();
  });)";
constexpr const char* kMainChatScript = R"(
  const button = document.querySelector('[data-chat-id="main"] button');
  if (button) button.click();
  return !!button;)";

// How much of the reply is on screen, without building any of its text: the
// most characters in one part of the last bubble, summed over its text nodes.
// The page is waited on with this one, so that the wait adds no string of the
// reply's size to the figures it takes.
constexpr const char* kShownScript = R"(
  const bubbles = document.querySelectorAll('[data-testid="chat-messages"] article');
  const last = bubbles[bubbles.length - 1];
  let most = 0;
  for (const part of last ? last.children : []) {
    const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT);
    let chars = 0;
    while (walker.nextNode()) chars += walker.currentNode.length;
    most = Math.max(most, chars);
  }
  return most;)";

// The reply on screen against the text sent: the longest part of the last
// bubble. Built once, after the figures are taken.
constexpr const char* kCheckScript = R"(
  const [pieces, count] = arguments;
  const sent = pieces.repeat(Math.floor(count / pieces.length)) + pieces.slice(0, count % pieces.length);
  const bubbles = document.querySelectorAll('[data-testid="chat-messages"] article');
  const last = bubbles[bubbles.length - 1];
  let shown = "";
  for (const part of last ? last.children : []) if (part.textContent.length > shown.length) shown = part.textContent;
  return [shown === sent, shown.length, sent.length];)";

// What one stretch of the run showed: the longest answer to a probe, the
// longest stall of the page's main thread, the most memory of the web process.
struct Stretch {
  double longest_probe_ms = 0;
  double longest_stall_ms = 0;
  double memory_peak_mib = 0;
};

struct FloodFigures {
  long long sent = 0;
  double stream_s = 0;
  double until_shown_s = 0;
  double memory_before_mib = 0;
  Stretch idle;       // before the send
  Stretch streaming;  // from the send until the gateway has sent the last delta
  Stretch landing;    // then until the whole reply is on screen
  bool exact = false;
  bool left = false;  // the user went to another view meanwhile
  long long shown_chars = 0;
  std::string load;
};

// One probe; its answer is [busy, stall so far] when the page answered.
Result<json> probe(const window_test::WebDriverSession& session, Stretch& stretch) {
  const auto asked = Clock::now();
  Result<json> answer = session.execute(kProbeScript);
  stretch.longest_probe_ms = std::max(stretch.longest_probe_ms, ms_since(asked));
  if (answer && answer->is_array()) stretch.longest_stall_ms = std::max(stretch.longest_stall_ms, (*answer)[1].get<double>());
  return answer;
}

// Whether the page shows the whole reply (asked only once it is not busy).
bool reply_shown(const window_test::WebDriverSession& session, const Result<json>& last_probe) {
  if (!last_probe || !last_probe->is_array() || (*last_probe)[0] != false) return false;
  Result<json> shown = session.execute(kShownScript);
  return shown && shown->is_number() && shown->get<long long>() >= kDeltas;
}

// From the send: probed every quarter second, the memory taken every second,
// until the gateway has sent it all, and then until the page shows the whole
// reply (a minute at most after that).
// With `away`, the user leaves the chat for another view while the reply
// streams in, and comes back once the gateway has sent it all.
void follow_flood(const window_test::WebDriverSession& session, const FloodHome& home, int app, bool away,
                  FloodFigures& figures) {
  const auto start = Clock::now();
  auto sampled = start;
  std::optional<Clock::time_point> sent_at;
  Stretch* stretch = &figures.streaming;
  bool left = false;
  while (ms_since(start) < (kSeconds + 300) * 1000.0) {
    Result<json> answer = probe(session, *stretch);
    if (away && !left && answer && answer->is_array() && (*answer)[0] == true) {
      Result<json> clicked = session.execute(kOtherViewScript);
      left = clicked && *clicked == true;
    }
    if (Clock::now() - sampled >= 1s) {
      sampled = Clock::now();
      stretch->memory_peak_mib = std::max(stretch->memory_peak_mib, web_process_mib(app));
      if (!sent_at) {
        if (auto flood = home.flood_sent()) {
          figures.sent = flood->first;
          figures.stream_s = static_cast<double>(flood->second) / 1000.0;
          sent_at = Clock::now();
          stretch = &figures.landing;
          (void)session.execute("window.__stall = 0; return true;");
          if (left) (void)session.execute(kMainChatScript);
        }
      } else if (reply_shown(session, answer) || Clock::now() - *sent_at > 60s) {
        break;
      }
    }
    std::this_thread::sleep_for(250ms);
  }
  figures.until_shown_s = ms_since(start) / 1000.0;
  figures.left = left;
}

// The page opened signed in on the dashboard and connected; then the flood.
Result<FloodFigures> flood_in(const window_test::WebDriverSession& session, const FloodHome& home, int app, bool away) {
  FloodFigures figures;
  const auto connected_by = Clock::now() + 60s;
  while (!home.page_connected()) {
    if (Clock::now() > connected_by) return Err{"the page never connected to the gateway"};
    std::this_thread::sleep_for(200ms);
  }
  // Settled: the first history loads are done. The probe of the idle page
  // shows what the machine itself costs it.
  std::this_thread::sleep_for(5s);
  std::vector<double> before;
  if (Result<json> timer = session.execute(kStallScript); !timer) return Err{timer.error()};
  for (int i = 0; i < 12; ++i, std::this_thread::sleep_for(250ms)) {
    (void)probe(session, figures.idle);
    if (i % 4 == 0) before.push_back(web_process_mib(app));
  }
  figures.memory_before_mib = median(before);

  if (Result<json> sent = session.execute(kSendNowScript, json::array({"flood please"})); !sent) return Err{sent.error()};
  follow_flood(session, home, app, away, figures);
  // Else the row would show the drawn stream under the name of one not drawn.
  if (away && !figures.left) return Err{"the user never left the chat for another view"};
  figures.load = load_average();
  // A few more seconds with the reply landed (history loads follow a final).
  for (int i = 0; i < 5; ++i, std::this_thread::sleep_for(1s)) {
    figures.landing.memory_peak_mib = std::max(figures.landing.memory_peak_mib, web_process_mib(app));
  }
  Result<json> check = session.execute(kCheckScript, json::array({kPieces, kDeltas}));
  if (!check) return Err{check.error()};
  figures.exact = (*check)[0] == true;
  figures.shown_chars = (*check)[1].get<long long>();
  if (figures.sent == 0) return Err{"the gateway never finished the flood"};
  return figures;
}

Result<FloodFigures> flood_once(X11Display& display, const FloodHome& home, bool http, bool away) {
  for (const auto& [key, value] : env_for(home.home())) ::setenv(key.c_str(), value->c_str(), 1);
  Result<ChildProcess> gateway = home.start_gateway(http);
  if (!gateway) return Err{gateway.error()};
  Result<FloodFigures> figures = Err{"not run"};
  Result<void> opened = in_signed_in_window(
      display, home.program(), kAccountToken, R"(!!document.querySelector('textarea[aria-label="Message"]'))",
      [&](const window_test::WebDriverSession& session, int app) { figures = flood_in(session, home, app, away); });
  if (!opened) figures = Err{opened.error()};
  stop(*gateway);
  return figures;
}

void report(const char* path, const FloodFigures& f) {
  fmt::print("  {}\n", path);
  fmt::print("    the gateway sent {} deltas in {:.1f} s ({:.0f} a second); the whole reply on screen {:.1f} s after the send\n",
             f.sent, f.stream_s, f.stream_s > 0 ? f.sent / f.stream_s : 0.0, f.until_shown_s);
  fmt::print("    web process memory before the stream: {:.0f} MiB\n", f.memory_before_mib);
  const std::pair<const char*, const Stretch*> stretches[] = {
      {"the page idle, before the send   ", &f.idle},
      {"while the gateway streams        ", &f.streaming},
      {"the whole reply landing and drawn", &f.landing}};
  for (const auto& [what, s] : stretches) {
    fmt::print("    {}: longest probe answer {:6.0f} ms (goal <= 100), longest stall {:6.0f} ms", what, s->longest_probe_ms,
               s->longest_stall_ms);
    if (s->memory_peak_mib > 0) {
      fmt::print(", memory at most {:.0f} MiB, {:.2f} times (goal <= 1.5)", s->memory_peak_mib,
                 s->memory_peak_mib / std::max(1.0, f.memory_before_mib));
    }
    fmt::print("\n");
  }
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
  struct Path {
    const char* name;
    bool http;
    bool away;
  };
  // The relay's reply drawn as it grows is the drawing's cost, not the
  // stream's: the same stream with the user in another view meanwhile (the
  // chat not drawn at all) shows what the stream itself costs the page.
  const Path paths[] = {{"the page's own gateway connection", false, false},
                        {"the backend's HTTP relay", true, false},
                        {"the backend's HTTP relay, the user in another view until it has all come", true, true}};
  int i = 0;
  for (const auto& [path, http, away] : paths) {
    if (const char* only = std::getenv("FLOOD_ONLY"); only && (std::string(only) == "http") != http) continue;
    if (const char* row = std::getenv("FLOOD_ROW"); row != nullptr && std::atoi(row) != i) {
      ++i;
      continue;
    }
    FloodHome home(scratch / fmt::format("flood-home-{}", i++));
    Result<FloodFigures> figures = flood_once(*display, home, http, away);
    if (!figures) {
      std::fprintf(stderr, "flood, %s: %s\n", path, figures.error().c_str());
      return 1;
    }
    report(path, *figures);
  }
  return 0;
}

}  // namespace mossling::window_bench
