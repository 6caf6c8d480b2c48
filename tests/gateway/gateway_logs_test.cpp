#include "gateway/gateway_logs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "gateway/gateway_test_support.hpp"
#include "support/peak_memory.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::count_log_messages;
using test::wait_for_log;
using test::write_file;

class GatewayLogFiles : public test::GatewayTest {
 protected:
  fs::path home_log() { return sandbox().home() / ".tidewell" / "logs" / "gateway.log"; }
  fs::path dated_dir() { return sandbox().root() / "tidewell-tmp"; }
  fs::path dated(std::string_view date) {
    return dated_dir() / fmt::format("tidewell-{}.log", date);
  }
  std::string today() { return format_local_date(now()); }

  static void set_mtime(const fs::path& p, fs::file_time_type t) { fs::last_write_time(p, t); }
  std::vector<fs::path> candidates() {
    return gateway_log_candidates(sandbox().home().string(), dated_dir(), now());
  }
};

TEST_F(GatewayLogFiles, CandidatesAndTheNewestOfThem) {
  EXPECT_EQ(candidates(), (std::vector<fs::path>{home_log(), dated(today())}));
  EXPECT_EQ(newest_gateway_log(candidates()), std::nullopt);
  EXPECT_EQ(gateway_log_not_found_message("gateway-log-snapshot", candidates()),
            fmt::format("[gateway-log-snapshot] no readable gateway log file found. checked={}, {}",
                        home_log().string(), dated(today()).string()));

  // The byte-wise last dated name joins the list; other names and
  // non-UTF-8 names do not.
  write_file(dated("2020-01-01"), "old\n");
  write_file(dated("2020-01-02"), "newer\n");
  write_file(dated_dir() / "tidewell-\xff.log", "x\n");
  write_file(dated_dir() / "other.log", "x\n");
  EXPECT_EQ(candidates(), (std::vector<fs::path>{home_log(), dated(today()), dated("2020-01-02")}));
  EXPECT_EQ(newest_gateway_log(candidates()), dated("2020-01-02"));

  // Today's file is the last name too: listed once.
  write_file(dated(today()), "today\n");
  EXPECT_EQ(candidates(), (std::vector<fs::path>{home_log(), dated(today())}));

  // The newest modification time wins; on a tie the later candidate.
  write_file(home_log(), "home\n");
  const auto t = fs::file_time_type::clock::now();
  set_mtime(home_log(), t);
  set_mtime(dated(today()), t - 1h);
  EXPECT_EQ(newest_gateway_log(candidates()), home_log());
  set_mtime(dated(today()), t);
  EXPECT_EQ(newest_gateway_log(candidates()), dated(today()));
}

class GatewayLogSnapshot : public GatewayLogFiles {
 protected:
  // The home log, newer than anything the shared /tmp/tidewell may hold.
  void write_home_log(std::string_view text) {
    write_file(home_log(), text);
    set_mtime(home_log(), fs::file_time_type::clock::now() + 24h * 365 * 50);
  }
};

TEST_F(GatewayLogSnapshot, LastLinesOldestFirst) {
  write_home_log("one\r\ntwo\nthree\n");
  struct {
    std::uint32_t lines;
    json expected;
  } cases[] = {{0, json::array()},
               {2, {"two", "three"}},
               {3, {"one", "two", "three"}},
               {200, {"one", "two", "three"}}};
  for (const auto& c : cases) {
    test::CallOutcome out = call("read_gateway_log_snapshot", {{"lines", c.lines}});
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(out.value, c.expected) << c.lines;
  }
  EXPECT_EQ(count_log_messages("read_gateway_log_snapshot: total_lines=3, returning 2 lines"), 1);
  EXPECT_EQ(count_log_messages(fmt::format("read_gateway_log_snapshot: resolved log file path={}",
                                           home_log().string())),
            4);
}

// The lines as a reader of the whole text splits them, read from the end:
// each ends at "\n" with a "\r" before it removed, a last piece without "\n"
// counts, a final "\n" starts no empty line; the lines before the kept ones
// are counted.
TEST_F(GatewayLogSnapshot, SplitsLinesAsTheWholeTextDoes) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\rb\r", {"a\rb\r"}},  // only a "\r" before "\n" ends a line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    write_home_log(c.text);
    for (std::uint32_t kept : {0u, 1u, 200u}) {
      Result<GatewayLogLines> tail = read_gateway_log_lines(home_log(), kept);
      ASSERT_TRUE(tail) << tail.error();
      const std::size_t from = c.lines.size() - std::min<std::size_t>(kept, c.lines.size());
      EXPECT_EQ(tail->lines, std::vector<std::string>(c.lines.begin() + static_cast<std::ptrdiff_t>(from), c.lines.end()));
      EXPECT_EQ(tail->total_lines, c.lines.size());
    }
  }
}

// Only the lines answered are read: a log of over a gigabyte (a gateway that
// logged for months, one line of it a gigabyte long) answers its last lines,
// and counts all of them.
TEST_F(GatewayLogSnapshot, ALogOfAnySizeAnswersItsLastLines) {
  write_home_log("first\n");
  fs::resize_file(home_log(), std::uintmax_t{1} << 30);  // a hole: a line of a gigabyte of NUL bytes, on no disk
  {
    std::ofstream out(home_log(), std::ios::app | std::ios::binary);
    out << "\nsecond to last\nlast\n";
  }
  set_mtime(home_log(), fs::file_time_type::clock::now() + 24h * 365 * 50);
  test::PeakMemory peak;
  // Counting the lines reads the whole gigabyte: on a machine busy with the
  // rest of the suite that can take longer than an ordinary call's limit.
  test::CallOutcome out =
      test::call(app, "read_gateway_log_snapshot", CommandArgs::from_json({{"lines", 2}}), std::chrono::seconds(90));
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.value, json({"second to last", "last"}));
  EXPECT_LT(peak.growth(), 16u << 20);
  EXPECT_EQ(count_log_messages("read_gateway_log_snapshot: total_lines=4, returning 2 lines"), 1);
}

// A giant line is answered as the live tail relays it: its first 64 KiB and
// how long it was (a "\r" before its "\n" not counted).
TEST_F(GatewayLogSnapshot, ALineOver64KiBIsAnsweredCutAsTheTailRelaysIt) {
  write_home_log("first\n" + std::string(200 * 1024, 'y') + "\r\nlast\n");
  test::CallOutcome out = call("read_gateway_log_snapshot", {{"lines", 2}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.value, json({std::string(64 * 1024, 'y') + "\u2026 (line cut at 64 KiB of 204800 bytes)", "last"}));
}

TEST_F(GatewayLogSnapshot, UnreadableFileRejects) {
  write_home_log("fine\n\xff\n");
  EXPECT_EQ(call("read_gateway_log_snapshot", {{"lines", 5}}).error(),
            "Could not read gateway.log: stream did not contain valid UTF-8");
  EXPECT_EQ(count_log_messages("read_gateway_log_snapshot: failed to read log file: stream did not "
                               "contain valid UTF-8"),
            1);
  EXPECT_EQ(call("read_gateway_log_snapshot", {{"lines", -1}}).ok, false);
  ::unsetenv("HOME");
  EXPECT_EQ(call("read_gateway_log_snapshot", {{"lines", 5}}).error(), "HOME not set");
}

class GatewayLogTail : public GatewayLogSnapshot {
 protected:
  void append(std::string_view text) {
    std::ofstream out(home_log(), std::ios::app | std::ios::binary);
    out << text;
  }
  std::vector<std::string> relayed() {
    std::vector<std::string> lines;
    for (const auto& e : app->events_named("gateway-log-line")) lines.push_back(e.payload);
    return lines;
  }
};

TEST_F(GatewayLogTail, RelaysOnlyNewLinesTrimmedUntilStopped) {
  write_home_log("written before the tail\n");
  test::CallOutcome out = call("tail_gateway_logs");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.text, "null");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: seek to end result: 24"));

  const std::string long_line(150, 'x');
  append("first   \n   \n\tsecond\r\n");
  append(long_line + "\n");
  append("partial");
  ASSERT_TRUE(app->wait_for_events("gateway-log-line", 4, 5s));
  EXPECT_EQ(relayed(), (std::vector<std::string>{"first", "\tsecond", long_line, "partial"}));
  EXPECT_EQ(count_log_messages("tail_gateway_logs: read 9 bytes, line: first"), 1);
  EXPECT_EQ(count_log_messages(fmt::format("tail_gateway_logs: read 151 bytes, line: {}...",
                                           long_line.substr(0, 100))),
            1);

  // A read error (bytes that are not UTF-8) is logged and the tail goes on.
  append("\xff\xfe\nafter\n");
  ASSERT_TRUE(app->wait_for_events("gateway-log-line", 5, 5s));
  EXPECT_EQ(relayed().back(), "after");
  EXPECT_EQ(count_log_messages("tail_gateway_logs: read error: stream did not contain valid UTF-8"),
            1);

  EXPECT_EQ(call("stop_gateway_log_tail").text, "null");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: tail loop ended"));
  EXPECT_EQ(count_log_messages("tail_gateway_logs: cancel flag set, stopping tail"), 1);
  append("too late\n");
  std::this_thread::sleep_for(10 * timing().gateway_log_tail_idle);
  EXPECT_EQ(relayed().size(), 5u);
}

// A line past 64 KiB reaches the page cut, saying how long it was. The tail
// relays what the gateway has written so far, so a line caught half-written
// arrives in pieces: each is cut alike, and together they tell its length.
TEST_F(GatewayLogTail, ALineOver64KiBIsRelayedCut) {
  write_home_log("");
  call("tail_gateway_logs");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: seek to end result: 0"));
  append(std::string(200 * 1024, 'y') + "\n");
  const std::string note = "\u2026 (line cut at 64 KiB of ";
  // The bytes of the line a relayed piece stands for.
  auto bytes_of = [&](const std::string& piece) -> std::uint64_t {
    const std::size_t at = piece.find(note);
    if (at == std::string::npos) return piece.size();
    EXPECT_EQ(at, 64u * 1024);
    EXPECT_TRUE(piece.ends_with(" bytes)")) << piece.substr(at);
    return std::stoull(piece.substr(at + note.size()));
  };
  auto bytes_relayed = [&] {
    std::uint64_t bytes = 0;
    for (const std::string& piece : relayed()) bytes += bytes_of(piece);
    return bytes;
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (bytes_relayed() < 200 * 1024 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bytes_relayed(), 200u * 1024);
  for (const std::string& piece : relayed()) EXPECT_LE(piece.size(), 64u * 1024 + 64);
  if (relayed().size() == 1) {
    EXPECT_EQ(relayed()[0], fmt::format("{}{}204800 bytes)", std::string(64 * 1024, 'y'), note));
  }
  call("stop_gateway_log_tail");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: tail loop ended"));
}

// A gateway may log without end: every line reaches the page, and our own
// log keeps a sample of them (the first 100, then every 1,000th) and the
// totals when the tail stops.
TEST_F(GatewayLogTail, OurLogKeepsASampleOfTheRelayedLines) {
  write_home_log("");
  call("tail_gateway_logs");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: seek to end result: 0"));
  std::string lines;
  for (int i = 1; i <= 2500; ++i) lines += fmt::format("line {:04}\n", i);
  append(lines);
  ASSERT_TRUE(app->wait_for_events("gateway-log-line", 2500, 10s));
  call("stop_gateway_log_tail");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: tail loop ended"));

  std::vector<std::string> logged;
  for (const std::string& m : test::log_messages())
    if (m.starts_with("tail_gateway_logs: read ")) logged.push_back(m.substr(m.find("line: ") + 6));
  std::vector<std::string> sampled;
  for (int i = 1; i <= 100; ++i) sampled.push_back(fmt::format("line {:04}", i));
  sampled.insert(sampled.end(), {"line 1000", "line 2000"});
  EXPECT_EQ(logged, sampled);
  EXPECT_EQ(count_log_messages("tail_gateway_logs: relayed total_lines=2500, total_bytes=25000"), 1);
}

TEST_F(GatewayLogTail, StopWithoutATailOnlySetsTheFlag) {
  EXPECT_EQ(call("stop_gateway_log_tail").text, "null");
  EXPECT_TRUE((*gateway_state().log_tail_stop.lock())->load());
  EXPECT_EQ(test::log_messages().size(), 0u);
  write_home_log("x\n");
  call("tail_gateway_logs");
  EXPECT_FALSE((*gateway_state().log_tail_stop.lock())->load());
  call("stop_gateway_log_tail");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: tail loop ended"));
}

// The page's log panel closed and opened again at once: the stop and the
// new tail come before the old tail has looked at its flag. Only one tail
// relays, and each line once; a second start alone also leaves one tail.
TEST_F(GatewayLogTail, AStartRightAfterAStopOrAnotherStartLeavesOneTail) {
  auto logged = [](std::string_view text, int times) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count_log_messages(text) < times && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return count_log_messages(text);
  };
  write_home_log("");
  call("tail_gateway_logs");
  ASSERT_EQ(logged("tail_gateway_logs: seek to end result: 0", 1), 1);
  call("stop_gateway_log_tail");
  call("tail_gateway_logs");
  call("tail_gateway_logs");
  ASSERT_EQ(logged("tail_gateway_logs: seek to end result: 0", 3), 3);
  EXPECT_EQ(logged("tail_gateway_logs: tail loop ended", 2), 2);
  append("one\n");
  ASSERT_TRUE(app->wait_for_events("gateway-log-line", 1, 5s));
  std::this_thread::sleep_for(10 * timing().gateway_log_tail_idle);
  EXPECT_EQ(relayed(), std::vector<std::string>{"one"});
  call("stop_gateway_log_tail");
  EXPECT_EQ(logged("tail_gateway_logs: tail loop ended", 3), 3);
}

TEST_F(GatewayLogTail, RelaysWhatTheGatewayWrites) {
  write_home_log("");
  set_knob("TIDEWELL_FAKE_LOG", "home");
  call("tail_gateway_logs");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: seek to end result:"));
  auto gateway = start_foreign_gateway();
  ASSERT_TRUE(app->wait_for_events("gateway-log-line", 1, 5s));
  EXPECT_NE(relayed()[0].find("listening on ws://127.0.0.1:"), std::string::npos) << relayed()[0];
  call("stop_gateway_log_tail");
  ASSERT_TRUE(wait_for_log("tail_gateway_logs: tail loop ended"));
}

}  // namespace
}  // namespace mossling
