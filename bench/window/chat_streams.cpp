#include "chat_streams.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "chat_fixture.hpp"
#include "chat_scripts.hpp"
#include "measure.hpp"

namespace mossling::window_bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_test::http_request;
using window_test::HttpReply;

struct LongStream {
  const char* row;
  // Kept as a function so that listing the rows builds no text; a row that CHAT_STREAM_ROW skips
  // never makes its megabytes.
  std::function<std::string()> make;
  // The most delta events the gateway is asked for; the number that really came is counted from
  // its log and reported instead.
  int deltas;
  int per_second;
  // Printed beside the measured time; missing it fails nothing.
  double last_line_goal_ms;

  // Made once for every round.
  const std::string& text() const {
    // The reference stays good for the whole run, because the row lives in the static list and its
    // text is never replaced once made.
    if (!made) made = make();
    return *made;
  }
  // Mutable so that text() can fill it in a const row. It stands last because the rows are
  // aggregates that give it as the closing {}.
  mutable std::optional<std::string> made;
};

std::vector<LongStream>& rows() {
  // Static, so the texts made in the first round are still there for the next ones. The same
  // megabyte comes in 10 and in 1,000 deltas, which sets the cost of the text apart from the cost
  // of many updates.
  static std::vector<LongStream> all = {
      {"1 MB in 100,000 lines, 10 deltas", [] { return output_reply(1'000'000, 10); }, 10, 10, 2000, {}},
      {"1 MB of log in one fence, 10 deltas", [] { return log_fence_reply(1'000'000); }, 10, 10, 2000, {}},
      {"5 MB in 100,000 lines, 10 deltas", [] { return output_reply(5'000'000, 50); }, 10, 10, 5000, {}},
      {"1 MB in 100,000 lines, 1,000 deltas", [] { return output_reply(1'000'000, 10); }, 1000, 200, 2000, {}},
      {"60 KB of Markdown with a link definition, 10 deltas", [] { return linked_reply(60'000); }, 10, 10, 2000, {}},
      {"1 MB whose data is one line, 10 deltas", [] { return one_line_data_reply(1'000'000); }, 10, 10, 2000, {}},
      {"1 MB of base64 on one line, no blank in it, 10 deltas", [] { return one_line_base64_reply(1'000'000); }, 10, 10, 2000, {}},
  };
  return all;
}

constexpr const char* kAsk = "stream please";
// For the error message alone: 60 characters are enough to show the 24 of kReplyEnd and a little
// of what stands before them.
constexpr const char* kReplyEndsScript = R"(
  return [...document.querySelectorAll("article .markdown-body")].map((body) => body.textContent.slice(-60));)";
constexpr const char* kAfterFinal = "are you free?";

double now_ms() {
  // The system clock and not the steady one, since the result is compared with the times in the
  // gateway's log.
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A request that got no answer and one answered with anything but 200 both become an error,
// carrying the transport's message or the reply's body.
Result<void> post(int port, const std::string& route, const json& body) {
  Result<HttpReply> reply = http_request(port, "POST", "/__standin/" + route, body.dump(), 60s);
  if (!reply || reply->status != 200) {
    return Err{fmt::format("the stand-in's {} failed: {}", route, reply ? reply->body : reply.error())};
  }
  return {};
}

// A failed request or a body that does not parse gives an empty list, not an error: to
// wait_for_run it looks like a log with nothing in it yet, and it asks again.
json frame_log(int port) {
  Result<HttpReply> reply = http_request(port, "GET", "/__standin/log", {}, 10s);
  if (!reply || reply->status != 200) return json::array();
  json body = json::parse(reply->body, nullptr, false);
  return body.is_object() && body.contains("entries") ? body["entries"] : json::array();
}

// The run the page started with `message`, as the gateway logged it.
struct Run {
  std::optional<double> sent_at;
  std::vector<double> deltas;
  std::optional<double> final_at;
};

// Goes through the log once. The first chat.send whose text is `message` gives the idempotency
// key, and later events count when their runId equals it. So a send with key K at 100, deltas of K
// at 150 and 250 and a final at 300 give sent_at 100, two deltas and final_at 300, while events of
// other runs in between are passed over.
Run run_of(const json& log, const std::string& message) {
  Run run;
  std::string id;
  for (const json& e : log) {
    if (e.value("kind", "") == "frame" && e.contains("frame") && e["frame"].value("method", "") == "chat.send" &&
        e["frame"]["params"].value("message", "") == message && id.empty()) {
      id = e["frame"]["params"].value("idempotencyKey", "");
      run.sent_at = e.value("at", 0.0);
    }
    // Before the send is found the id is empty and every entry is skipped here, so events logged
    // ahead of their own send would not be counted.
    if (id.empty() || e.value("kind", "") != "event" || e.value("runId", "") != id) continue;
    if (e.value("state", "") == "delta") run.deltas.push_back(e.value("at", 0.0));
    if (e.value("state", "") == "final" && !run.final_at) run.final_at = e.value("at", 0.0);
  }
  return run;
}

// Waits for the gateway to log what `done` looks for in the run of `message`.
std::optional<Run> wait_for_run(int port, const std::string& message, const std::function<bool(const Run&)>& done,
                                std::chrono::seconds limit) {
  // Steady, so that a change of the system's time cannot stretch or cut the wait. A poll begun
  // just before the deadline may still take the 10 s its request is allowed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Run run = run_of(frame_log(port), message);
    // A snapshot: deltas logged after this poll are not in it, so `done` has to ask for the last
    // thing the caller wants to read.
    if (done(run)) return run;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The lines of the program's log that hold `text`, oldest first.
std::vector<std::string> lines_with(const fs::path& home, std::string_view text) {
  std::vector<std::string> found;
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error code given, a log folder that does not exist yet yields no files instead of an
  // exception, and the counts start at 0.
  for (const auto& file : fs::directory_iterator(home / ".mossling" / "logs", ec)) files.push_back(file.path());
  // A directory is listed in no particular order; by path the oldest comes first as long as the
  // file names sort by age.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
  }
  return found;
}

// How many lines of the program's log hold `text`.
int log_lines(const fs::path& home, std::string_view text) { return static_cast<int>(lines_with(home, text).size()); }

// History requests (and any other) the page gave up on.
constexpr std::string_view kRequestTimeout = "Gateway request timeout";
// A message the page held in its queue instead of sending it.
constexpr std::string_view kQueued = "sendMessage: queued";

// Carries one row from a new chat to its figures. The order matters: the counts and the cleared
// log come before the send, the short answer is set after the long reply's final, and the page's
// globals are read once it has settled them.
Result<LongStreamFigures> stream_one(const window_test::WebDriverSession& session, int port, const fs::path& home,
                                     const LongStream& row) {
  LongStreamFigures figures;
  figures.row = row.row;
  figures.last_line_goal_ms = row.last_line_goal_ms;
  // The script answers false when it finds no button, so an error and a false both end the row
  // here, before anything is streamed into the old chat.
  Result<json> left = session.execute(kNewSessionScript);
  if (!left || *left != true) return Err{"no New session button"};
  const std::string& text = row.text();
  // About four pieces of text for every delta allowed: 1,000,000 bytes make pieces of 25,000 at 10
  // deltas and of 250 at 1,000. The floor of 16 keeps a short text from giving a piece of 0.
  const std::size_t piece = std::max<std::size_t>(16, text.size() / (static_cast<std::size_t>(row.deltas) * 4));
  // Every row sends the same words, and run_of takes the first send that matches, so without this
  // it would find the run of the row before.
  if (Result<void> r = post(port, "log/clear", json::object()); !r) return Err{r.error()};
  json options = {{"reply", text}, {"deltaChars", piece}, {"maxDeltaEvents", row.deltas}, {"deltasPerSecond", row.per_second}};
  if (Result<void> r = post(port, "options", options); !r) return Err{r.error()};
  const int timeouts_before = log_lines(home, kRequestTimeout);
  const int queued_before = log_lines(home, kQueued);
  const std::size_t sends_before = lines_with(home, "send").size();
  // Returns at once; the script's timer and frame callbacks go on in the page, which sends the
  // message itself when it has been quiet long enough.
  if (Result<json> sent = session.execute(kStreamScript, json::array({kReplyEnd})); !sent) return Err{sent.error()};

  std::optional<Run> run = wait_for_run(port, kAsk, [](const Run& r) { return r.final_at.has_value(); }, 300s);
  // The rate below is taken between the first delta and the last, so a run with fewer than two has
  // none.
  if (!run || run->deltas.size() < 2) return Err{fmt::format("{}: the gateway never sent the final", row.row)};
  figures.deltas = static_cast<int>(run->deltas.size());
  // Ten deltas have nine gaps: over 900 ms that is 9 * 1000 / 900 = 10 a second. A span under 1 ms
  // counts as 1 ms, which avoids a division by zero.
  figures.deltas_per_second = (run->deltas.size() - 1) * 1000.0 / std::max(1.0, run->deltas.back() - run->deltas.front());
  // The next message gets a short answer, and goes out 100 ms after the final.
  options = {{"reply", "Free."}, {"maxDeltaEvents", 1}, {"deltasPerSecond", 0}};
  // Posted once the final is logged, so the long reply's run is over before the options change
  // under it.
  if (Result<void> r = post(port, "options", options); !r) return Err{r.error()};
  // The poll and the post above have used part of the 100 ms: 30 ms after the final, 70 are left
  // to sleep. If they took longer the message goes out at once, and send_after_final_ms shows the
  // real delay.
  const double wait = *run->final_at + 100 - now_ms();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
  Result<json> asked = session.execute(kSendNowScript, json::array({kAfterFinal}));
  if (!asked) return Err{asked.error()};
  figures.send_after_final_ms = (*asked)["at"].get<double>() - *run->final_at;
  // Typing the page never saw is not the page losing a message: told apart here.
  if (const int tries = (*asked)["tries"].get<int>(); tries > 1) {
    fmt::print(stderr, "{}: the text typed after the final did not reach the composer; typed {} times\n", row.row, tries);
  }
  if ((*asked)["typed"] != true) {
    fmt::print(stderr, "{}: the composer did not hold the message after the final when Enter came\n", row.row);
  }

  // Waits for __followed and not __shownAt, because it is the last one set: by then the stall
  // probe has stopped. A value of false ends the wait too and is told apart below.
  if (Result<void> shown = session.wait_until("window.__followed !== null", 300s); !shown) {
    // What each reply's body ends with: a reply drawn again in another bubble shows its last words there.
    Result<json> ends = session.execute(kReplyEndsScript);
    return Err{fmt::format("{}: the reply never showed in the bubble it streamed in: {}; the replies end with {}", row.row,
                           shown.error(), ends ? ends->dump() : ends.error())};
  }
  Result<json> at = session.execute("return [window.__shownAt, window.__longestStall, window.__followed];");
  if (!at) return Err{at.error()};
  if ((*at)[2] != true) return Err{fmt::format("{}: the chat stopped following the reply before its end", row.row)};
  figures.longest_stall_ms = (*at)[1].get<double>();
  // Page clock minus gateway clock; it comes out negative if the last words were drawn before the
  // final was logged.
  figures.last_line_ms = (*at)[0].get<double>() - *run->final_at;
  // Gone to the gateway at once, not held in the queue until the chat was
  // idle. What the composer's button offered may lag behind the store the
  // send reads: the page's log tells whether the message was queued.
  std::optional<Run> after = wait_for_run(port, kAfterFinal, [](const Run& r) { return r.sent_at.has_value(); }, 60s);
  figures.offered_queue = (*asked)["queued"].get<bool>();
  // The log still holds the earlier rows' lines, so a higher count, not the mere presence of a
  // line, shows that this message was queued.
  figures.queued = log_lines(home, kQueued) > queued_before;
  if (after) figures.went_out_ms = *after->sent_at - (*asked)["at"].get<double>();
  else {
    // Where it went instead, as the page tells.
    const std::vector<std::string> sends = lines_with(home, "send");
    fmt::print(stderr, "{}: the message after the final never reached the gateway's chat.send; the page's log since:\n", row.row);
    // Lines found earlier keep their places while the log is only added to, so sends_before is the
    // index of the first new one.
    for (std::size_t i = sends_before; i < sends.size(); ++i) fmt::print(stderr, "  {}\n", sends[i]);
  }
  // `after` is asked for as well because a message that never arrived leaves went_out_ms at 0,
  // which would pass the 250 ms limit.
  figures.free = !figures.queued && after && figures.went_out_ms < 250;
  figures.history_timeouts = log_lines(home, kRequestTimeout) - timeouts_before;
  // The next row starts once this answer is through.
  (void)wait_for_run(port, kAfterFinal, [](const Run& r) { return r.final_at.has_value(); }, 30s);
  return figures;
}

// Needs at least one value, since the largest is read through the iterator without a check for the
// end.
std::string spread(const std::vector<double>& values) {
  return fmt::format("median {:6.0f} ms, worst {:6.0f} ms, each {:.0f}", median(values),
                     *std::max_element(values.begin(), values.end()), fmt::join(values, " "));
}

}  // namespace

// Streams the rows in order on one session. The first row that fails ends the round with its
// error, and the figures gathered so far are not handed back.
Result<std::vector<LongStreamFigures>> long_streams(const window_test::WebDriverSession& session, int gateway_port,
                                                    const fs::path& home) {
  std::vector<LongStreamFigures> all;
  // CHAT_STREAM_ROW=<n> streams only the nth reply (from 0), for a quick look at one.
  const char* only = std::getenv("CHAT_STREAM_ROW");
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const LongStream& row = rows()[i];
    // The number counts from 0 in the order of rows(); one past the end matches nothing and gives
    // an empty list. Text that is no number reads as 0 and picks the first row.
    if (only != nullptr && std::atoi(only) != static_cast<int>(i)) continue;
    Result<LongStreamFigures> figures = stream_one(session, gateway_port, home, row);
    if (!figures) return Err{figures.error()};
    all.push_back(*figures);
  }
  return all;
}

void report_long_streams(const std::vector<std::vector<LongStreamFigures>>& rounds) {
  // Also keeps spread() and the medians below from being given empty lists.
  if (rounds.empty()) return;
  for (std::size_t i = 0; i < rounds.front().size(); ++i) {
    std::vector<double> stalls, last_lines, sends;
    int free = 0, timeouts = 0, queued = 0, offered = 0;
    std::vector<double> went_out;
    // Figures are matched by position, so every round must hold the same rows in the same order as
    // the first.
    for (const auto& round : rounds) {
      stalls.push_back(round[i].longest_stall_ms);
      last_lines.push_back(round[i].last_line_ms);
      sends.push_back(round[i].send_after_final_ms);
      free += round[i].free ? 1 : 0;
      queued += round[i].queued ? 1 : 0;
      offered += round[i].offered_queue ? 1 : 0;
      went_out.push_back(round[i].went_out_ms);
      timeouts += round[i].history_timeouts;
    }
    // The title's delta count and rate are the first round's; the figures under it cover all
    // rounds.
    const LongStreamFigures& first = rounds.front()[i];
    fmt::print("a long reply streamed in the window: {} ({} deltas at {:.0f}/s), {} runs\n", first.row, first.deltas,
               first.deltas_per_second, rounds.size());
    fmt::print("  longest stall of the page's main thread while it streams: {} (goal <= 100)\n", spread(stalls));
    fmt::print("  last line on screen after the final:                      {} (goal <= {:.0f})\n", spread(last_lines),
               first.last_line_goal_ms);
    fmt::print("  chat free at the final: a message sent {:.0f} ms after it went out at once in {} of {} runs (goal: all)\n",
               median(sends), free, rounds.size());
    fmt::print("    queued in {} of {}; the button offered to queue it in {}; it reached the gateway {:.0f} ms after it was sent\n",
               queued, rounds.size(), offered, median(went_out));
    fmt::print("  requests timed out during the stream: {} (goal 0)\n", timeouts);
  }
}

}  // namespace mossling::window_bench
