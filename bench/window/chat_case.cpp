#include "chat_case.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chat_fixture.hpp"
#include "chat_scripts.hpp"
#include "chat_streams.hpp"
#include "dashboard_home.hpp"
#include "core/child_process.hpp"
#include "measure.hpp"
#include "support/account_standin.hpp"
#include "support/gateway_config.hpp"
#include "support/loopback.hpp"
#include "support/sandbox.hpp"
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

constexpr const char* kMainKey = "agent%3Amain%3Amain";
// The streamed reply: 20 KB of Markdown at 200 deltas a second, 16 characters each.
constexpr std::size_t kStreamBytes = 20'000;
constexpr std::size_t kDeltaChars = 16;
// The reply put in the history whole.
constexpr std::size_t kLongReplyBytes = 1'500'000;
// The stand-in account service knows this account.
constexpr const char* kAccountToken = "owner-token";

bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every = 50ms) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

const std::string& stream_reply() {
  static const std::string reply = markdown_reply(kStreamBytes);
  return reply;
}

// A home with everything the installed program needs to open on the
// dashboard, and the stand-in gateway started by the bench.
class ChatHome {
 public:
  explicit ChatHome(fs::path home)
      : home_(std::move(home)), port_(test::free_loopback_port()), installed_(prepare_dashboard_home(home_, port_)) {}

  const fs::path& home() const { return home_; }
  const fs::path& program() const { return installed_; }
  int gateway_port() const { return port_; }

  // A gateway with the chat's 1,000 messages and nothing else in its history.
  Result<ChildProcess> start_gateway() const {
    std::error_code ec;
    fs::remove_all(home_ / ".tidewell" / "agents", ec);
    SpawnOptions options;
    options.argv = {TIDEWELL_BIN, "gateway"};
    options.env = env_for(home_);
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"TIDEWELL_FAKE_CONTROL_ROUTES", "1"},
             {"TIDEWELL_FAKE_WS_TICK_MS", "0"},
             {"TIDEWELL_FAKE_LOG", "home"},
             {"TIDEWELL_FAKE_REPLY", stream_reply()},
             {"TIDEWELL_FAKE_DELTA_CHARS", std::to_string(kDeltaChars)},
             {"TIDEWELL_FAKE_WS_MAX_DELTAS", std::to_string(stream_reply().size() / kDeltaChars + 1)},
             {"TIDEWELL_FAKE_WS_DELTAS_PER_SECOND", "200"},
         }) {
      options.env.emplace_back(name, value);
    }
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::null;
    Result<ChildProcess> child = ChildProcess::spawn(options);
    if (!child) return child;
    const bool up = wait([&] {
      Result<HttpReply> health = http_request(port_, "GET", "/health", {}, 2s);
      return health && health->status == 200;
    }, 20s);
    if (!up) {
      stop(*child);
      return Err{"the stand-in gateway never answered /health"};
    }
    if (Result<void> seeded = add_history(chat_history_entries()); !seeded) {
      stop(*child);
      return Err{seeded.error()};
    }
    return child;
  }

  // Appends entries to the main chat's history.
  Result<void> add_history(const json& entries) const {
    Result<HttpReply> seeded = http_request(port_, "POST", fmt::format("/__standin/history/{}", kMainKey),
                                            json{{"entries", entries}}.dump());
    if (!seeded || seeded->status != 200) {
      return Err{fmt::format("seeding the history failed: {}", seeded ? seeded->body : seeded.error())};
    }
    return {};
  }

  // The gateway's frame log.
  json frame_log() const {
    Result<HttpReply> reply = http_request(port_, "GET", "/__standin/log", {}, 5s);
    if (!reply || reply->status != 200) return json::array();
    json body = json::parse(reply->body, nullptr, false);
    return body.is_object() && body.contains("entries") ? body["entries"] : json::array();
  }

  // Whether the page asked for the chat's history over its own connection.
  bool history_asked() const {
    for (const json& e : frame_log()) {
      if (e.value("kind", "") == "frame" && e.contains("frame") && e["frame"].value("method", "") == "chat.history" &&
          e["frame"]["params"].value("limit", 0) == 1000) {
        return true;
      }
    }
    return false;
  }

 private:
  fs::path home_;
  int port_;
  fs::path installed_;
};

// Launches a program, waits until it shows its page (and, for the app, until
// the page asked for the chat's history), lets it settle, and answers its memory.
Result<Memory> memory_once(X11Display& display, const Program& program, const std::function<bool()>& ready) {
  Result<ChildProcess> child = launch(program);
  if (!child) return Err{child.error()};
  const bool shown = wait([&] {
    auto window = display.find("Mossling");
    if (!window || !window->viewable) return false;
    Result<window_test::Pixels> pixels = display.capture(*window, 120);
    return pixels && window_test::shows_text(*pixels) && ready();
  }, 60s, 100ms);
  Memory memory;
  // Loaded: the page's own work is done and the processes settled.
  if (shown) {
    std::this_thread::sleep_for(3s);
    memory = memory_of(child->pid());
  }
  stop(*child);
  if (!shown) return Err{fmt::format("{} never showed the chat", program.name)};
  return memory;
}

// Opens the main chat again from the sidebar, as the user would, and notes
// when the long reply's last words are on screen (the frame after they reach
// the page).
constexpr const char* kLongReplyScript = R"(
  const last = arguments[0];
  if (document.body.textContent.includes(last)) return "shown before the chat was opened";
  window.__longShownAt = null;
  const check = () => {
    if (document.body.textContent.includes(last)) requestAnimationFrame(() => (window.__longShownAt = Date.now()));
    else requestAnimationFrame(check);
  };
  window.__openedAt = Date.now();
  document.querySelector('[data-chat-id="main"] button').click();
  requestAnimationFrame(check);
  return "opened";)";

constexpr const char* kLongReplyEnd = "And that is the end of the long reply.";

json long_reply_entry() {
  const std::string text = markdown_reply(kLongReplyBytes) + "\n\n" + kLongReplyEnd;
  return json::array({{{"role", "assistant"},
                       {"content", json::array({{{"type", "text"}, {"text", text}}})},
                       {"timestamp", 1'900'000'000'000LL}}});
}

struct ChatFigures {
  double backlog_ms = 0;
  double longest_stall_ms = 0;
  double send_stall_ms = 0;
  double deltas_per_second = 0;
  int deltas = 0;
  double long_reply_ms = 0;
  std::vector<LongStreamFigures> streams;
};

// The final and the deltas the gateway sent for the page's one run.
Result<void> stream_figures(const ChatHome& home, double shown_at, ChatFigures& figures) {
  std::string run;
  std::vector<double> deltas;
  std::optional<double> final_at;
  for (const json& e : home.frame_log()) {
    if (e.value("kind", "") == "frame" && e.contains("frame") && e["frame"].value("method", "") == "chat.send") {
      run = e["frame"]["params"].value("idempotencyKey", "");
    }
    if (run.empty() || e.value("kind", "") != "event" || e.value("runId", "") != run) continue;
    if (e.value("state", "") == "delta") deltas.push_back(e.value("at", 0.0));
    if (e.value("state", "") == "final" && !final_at) final_at = e.value("at", 0.0);
  }
  if (!final_at || deltas.size() < 2) return Err{"the gateway never logged the run's final"};
  figures.backlog_ms = std::max(0.0, shown_at - *final_at);
  figures.deltas = static_cast<int>(deltas.size());
  figures.deltas_per_second = (deltas.size() - 1) * 1000.0 / std::max(1.0, deltas.back() - deltas.front());
  return {};
}

// Streams one reply, then puts a long one in the history and opens the chat
// again: how long after the click it is on screen.
Result<ChatFigures> measure_in(const window_test::WebDriverSession& session, const ChatHome& home) {
  ChatFigures figures;
  if (Result<json> sent = session.execute(kStreamScript, json::array({kReplyEnd})); !sent) return Err{sent.error()};
  if (Result<void> shown = session.wait_until("window.__followed !== null", 120s); !shown) {
    return Err{fmt::format("the reply never showed: {}", shown.error())};
  }
  Result<json> at =
      session.execute("return [window.__shownAt, window.__longestStall, window.__sendStall, window.__followed];");
  if (!at) return Err{at.error()};
  // A list that stopped following the reply draws less: its figures would not be the user's.
  if ((*at)[3] != true) return Err{"the chat stopped following the reply before its end"};
  figures.longest_stall_ms = (*at)[1].get<double>();
  figures.send_stall_ms = (*at)[2].get<double>();
  if (Result<void> r = stream_figures(home, (*at)[0].get<double>(), figures); !r) return Err{r.error()};

  // The long reply: put in the history while another chat is open, then the main chat opened again.
  Result<json> left = session.execute(kNewSessionScript);
  if (!left || *left != true) return Err{"no New session button"};
  if (Result<void> added = home.add_history(long_reply_entry()); !added) return Err{added.error()};
  std::this_thread::sleep_for(1s);
  Result<json> opened = session.execute(kLongReplyScript, json::array({kLongReplyEnd}));
  if (!opened || *opened != "opened") return Err{fmt::format("the long reply: {}", opened ? opened->dump() : opened.error())};
  if (Result<void> shown = session.wait_until("window.__longShownAt !== null", 120s); !shown) {
    return Err{fmt::format("the long reply never showed: {}", shown.error())};
  }
  Result<json> long_at = session.execute("return window.__longShownAt - window.__openedAt;");
  if (!long_at) return Err{long_at.error()};
  figures.long_reply_ms = long_at->get<double>();
  Result<std::vector<LongStreamFigures>> streams = long_streams(session, home.gateway_port(), home.home());
  if (!streams) return Err{streams.error()};
  figures.streams = std::move(*streams);
  return figures;
}

// Opens the program signed in (the account token in its storage, kept for
// later launches), waits for the chat and measures.
Result<ChatFigures> chat_once(X11Display& display, const ChatHome& home) {
  Result<ChatFigures> figures = Err{"not run"};
  const std::string last = fmt::format("Question {}:", kChatMessages - 2);
  Result<void> opened = in_signed_in_window(
      display, home.program(), kAccountToken, fmt::format("document.body.textContent.includes({})", json(last).dump()),
      [&](const window_test::WebDriverSession& session, int) { figures = measure_in(session, home); });
  if (!opened) figures = Err{opened.error()};
  return figures;
}

// The same with the chat's gateway, which stops whatever happens: a failed
// run leaves no process behind.
Result<ChatFigures> with_gateway(X11Display& display, const ChatHome& home) {
  for (const auto& [key, value] : env_for(home.home())) ::setenv(key.c_str(), value->c_str(), 1);
  Result<ChildProcess> gateway = home.start_gateway();
  if (!gateway) return Err{gateway.error()};
  Result<ChatFigures> figures = chat_once(display, home);
  stop(*gateway);
  return figures;
}

void report_chat(const std::vector<ChatFigures>& runs, const std::vector<std::string>& loads) {
  const auto figures = [&](double ChatFigures::*field) {
    std::vector<double> values;
    for (const ChatFigures& run : runs) values.push_back(run.*field);
    return fmt::format("median {:6.0f} ms, worst {:6.0f} ms, each {:.0f}", median(values),
                       *std::max_element(values.begin(), values.end()), fmt::join(values, " "));
  };
  fmt::print("stream in the window: a {} KB Markdown reply (code, tables, lists), {} deltas at {:.0f}/s from the stand-in gateway, {} runs\n",
             kStreamBytes / 1000, runs.front().deltas, runs.front().deltas_per_second, runs.size());
  fmt::print("  longest stall of the page's main thread while it streams: {} (goal <= 50)\n",
             figures(&ChatFigures::longest_stall_ms));
  fmt::print("  and from the send to the reply's first words:             {}\n", figures(&ChatFigures::send_stall_ms));
  fmt::print("  last delta on screen after the final:                     {} (goal <= 1000)\n",
             figures(&ChatFigures::backlog_ms));
  fmt::print("a {:.1f} MB reply in the history, on screen after its chat is opened: {} (goal <= 1000)\n",
             kLongReplyBytes / 1e6, figures(&ChatFigures::long_reply_ms));
  std::vector<std::vector<LongStreamFigures>> streams;
  for (const ChatFigures& run : runs) streams.push_back(run.streams);
  report_long_streams(streams);
  fmt::print("  machine load during the runs: {}\n", fmt::join(loads, "; "));
}

}  // namespace

int chat_case(int rounds, const fs::path& scratch) {
  Result<X11Display> display = X11Display::open();
  if (!display) {
    std::fprintf(stderr, "%s\n", display.error().c_str());
    return 1;
  }
  ::setenv("MOSSLING_PROXY_PORT", std::to_string(test::free_loopback_port()).c_str(), 1);
  // Nothing answers there: the installed program finds no update and asks nobody else.
  ::setenv("MOSSLING_UPDATE_ENDPOINT", fmt::format("http://127.0.0.1:{}/updates", test::free_loopback_port()).c_str(), 1);
  test::AccountStandin account(scratch);
  ChatHome home(scratch / "chat-home");
  const fs::path page = scratch / "static-chat";
  test::write_file(page / "index.html", chat_static_page());

  std::vector<ChatFigures> runs;
  std::vector<std::string> loads;
  for (int round = 0; round < rounds; ++round) {
    Result<ChatFigures> figures = with_gateway(*display, home);
    if (!figures) {
      std::fprintf(stderr, "chat stream: %s\n", figures.error().c_str());
      return 1;
    }
    runs.push_back(*figures);
    loads.push_back(load_average());
  }

  const Program app{"mossling", {home.program().string()}, home.home()};
  const Program bare{"bare window, static HTML", {BARE_WEBVIEW, page.string()}, scratch / "bare-chat-home"};
  fs::create_directories(bare.home);
  std::map<std::string, std::vector<double>> pss, uss;
  // Round 0 warms caches for both and is not counted.
  for (int round = 0; round <= rounds; ++round) {
    Result<ChildProcess> gateway = home.start_gateway();
    if (!gateway) {
      std::fprintf(stderr, "%s\n", gateway.error().c_str());
      return 1;
    }
    Result<Memory> app_memory = memory_once(*display, app, [&] { return home.history_asked(); });
    stop(*gateway);
    Result<Memory> bare_memory = memory_once(*display, bare, [] { return true; });
    if (!app_memory || !bare_memory) {
      std::fprintf(stderr, "%s\n", (!app_memory ? app_memory.error() : bare_memory.error()).c_str());
      return 1;
    }
    if (round == 0) continue;
    for (const auto& [name, m] : {std::pair{app.name, *app_memory}, std::pair{bare.name, *bare_memory}}) {
      pss[name].push_back(m.pss_mib);
      uss[name].push_back(m.uss_mib);
    }
  }

  fmt::print("dashboard with a chat of {} messages: memory once shown (the program and its WebKit processes, {} launches each)\n",
             kChatMessages, rounds);
  const auto report = [&](const char* what, std::map<std::string, std::vector<double>>& values, const char* goal) {
    for (const std::string& name : {app.name, bare.name}) {
      fmt::print("  {} {:<26} median {:8.1f} MiB   least {:8.1f} MiB\n", what, name, median(values[name]), least(values[name]));
    }
    fmt::print("  {} ratio {:.2f} (least {:.2f}{})\n", what, median(values[app.name]) / median(values[bare.name]),
               least(values[app.name]) / least(values[bare.name]), goal);
  };
  // The page's script compilers take memory: the goal is 1.35 with them (the
  // program's setting) and 1.25 when JSC_useJIT=0 in the bench's
  // environment, which the program keeps, turns them off.
  report("PSS", pss, page_compilers_off() ? "; goal <= 1.25, page compilers off" : "; goal <= 1.35, page compilers on");
  // Shared libraries count less in PSS while other programs map them too; the private part does not move.
  report("USS", uss, "");
  report_chat(runs, loads);
  return 0;
}

}  // namespace mossling::window_bench
