/*
 * Checks the usage summary computed from the transcripts in a sessions folder: message counts,
 * streak, tokens, costs, models and days. The tests write JSONL files into a sandboxed home, with
 * the clock held at noon of kToday, and then compute the summary. Most go through summary_json(),
 * which runs the partial and the whole-line parse over the same files and requires the same JSON
 * from both, so a case tests two readers at once. Other tests go through the app command, or mix
 * hand-written lines into a store made by a separate fixture program.
 */
#include "chat/usage_summary.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/clock.hpp"
#include "support/app_test.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Today, for every test here: 2025-03-20 (UTC).
constexpr sys_days kToday = 2025y / March / 20;
constexpr std::int64_t kDayMs = 86'400'000;

// Unix milliseconds of the day's UTC midnight plus `extra_ms`: ms_of(2025-03-16, 5000) is 00:00:05
// on that day.
std::int64_t ms_of(sys_days day, std::int64_t extra_ms = 0) {
  return duration_cast<milliseconds>(day.time_since_epoch()).count() + extra_ms;
}

// Without a time in `extra` the line has no day: it counts in the lifetime total but in no daily
// entry and no streak.
std::string user_line(const json& extra = json::object()) {
  json line = {{"type", "message"}, {"message", {{"role", "user"}, {"content", "hi"}}}};
  // Merges top-level members only. A `message` in `extra` replaces the whole default one, so it
  // must bring its own role for the line to stay a user message.
  line.update(extra);
  return line.dump();
}

// Ten o'clock UTC, with zero-padded fields because the date must have the form 2025-03-09 to be
// read.
std::string user_on(sys_days day) {
  const year_month_day ymd(day);
  return user_line({{"timestamp", fmt::format("{:04}-{:02}-{:02}T10:00:00Z", static_cast<int>(ymd.year()),
                                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()))}});
}

// Holds the fake clock for the length of a test, so that "today" doesn't depend on when the tests
// run.
class UsageSummaryTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    clock_.emplace(kToday + hours(12));
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the clock goes before the base fixture.
    clock_.reset();
    AppTest::TearDown();
  }
  fs::path sessions_dir() { return sandbox().home() / ".tidewell" / "agents" / "main" / "sessions"; }
  // Ends each line with a line feed. Writing the same name again replaces the transcript, on which
  // the tests that loop over cases with "t.jsonl" rely.
  void write_transcript(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_file(sessions_dir() / name, text);
  }
  UsageSummary summary(UsageParse parse = UsageParse::partial) {
    // Takes a fresh snapshot on each call, so a test may change the environment first and see the
    // effect.
    Result<EnvSnapshot> snap = read_env_snapshot();
    EXPECT_TRUE(snap.ok());
    return compute_usage_summary(*snap, parse);
  }
  // The summary's JSON from both parses, which must agree.
  json summary_json() {
    const std::string partial = to_json(summary(UsageParse::partial)).dump();
    // Compared as text, so the order of members must agree too. On a difference the test goes on
    // with the partial parse's answer.
    const std::string whole = to_json(summary(UsageParse::whole_line)).dump();
    EXPECT_EQ(partial, whole);
    return json::parse(partial);
  }

  // Optional so that the clock can start in SetUp and end in TearDown, not with the fixture
  // object.
  std::optional<ScopedFakeClock> clock_;
};

// The exact answer when there is nothing to count. The cost is null and not 0: an unknown cost is
// kept apart from a number.
const char* const kEmptySummary =
    R"({"streak_days":0,"messages_today":0,"messages_lifetime":0,"tokens_lifetime":0,)"
    R"("time_saved_secs":0,"tokens_today":0,"cost_lifetime":null,"token_breakdown":{"input_tokens":0,)"
    R"("output_tokens":0,"cache_tokens":0,"model_breakdown":{},"provider_breakdown":{}},"sessions":[],"daily":[]})";

// Lines too long to hold (over a mebibyte) are read as they stream by and count
// exactly as the tree of each line says: a long model name or time text is
// read back from the file, broken lines are passed over.
TEST_F(UsageSummaryTest, LinesTooLongToHoldCountAsTheirTreesSay) {
  // 1100 KiB, just over the mebibyte up to which a line is held.
  const std::string pad(1100 * 1024, 'p');
  const std::string long_name(6000, 'm');
  // nlohmann's objects sort their keys, so `pad` falls between `message` and `timestamp` or
  // `type`, and the reader has to get past it to reach them.
  auto long_line = [&](json line) {
    line["pad"] = pad;
    return line.dump();
  };
  // The user line ending in a comma is broken and adds nothing. The one starting with a UTF-8 byte
  // order mark is read, and its `kind` makes it a message although it has no `message` member.
  write_transcript("long.jsonl",
                   {long_line({{"type", "message"},
                               {"timestamp", "2025-03-20T10:00:00Z"},
                               {"message", {{"role", "user"}, {"content", "hi"}}}}),
                    long_line({{"type", "message"},
                               {"timestamp", "2025-03-19T23:30:00." + std::string(5000, '1') + "-05:00"},
                               {"message", {{"role", "assistant"}, {"model", long_name},
                                            {"usage", {{"input_tokens", 5}, {"outputTokens", 7},
                                                       {"cost", {{"total", 0.5}}}}}}}}),
                    long_line({{"type", "message"}, {"message", {{"role", "user"}}}}) + ",",
                    "\xEF\xBB\xBF" + long_line({{"kind", "message"}, {"usage", {{"cache_tokens", 2}}}}),
                    user_on(kToday)});
  const json s = summary_json();
  // The first line and the last; the assistant line is a message but not a user's.
  EXPECT_EQ(s["messages_lifetime"], 2);
  EXPECT_EQ(s["token_breakdown"]["input_tokens"], 5);
  EXPECT_EQ(s["token_breakdown"]["output_tokens"], 7);
  EXPECT_EQ(s["token_breakdown"]["cache_tokens"], 2);
  // 5 + 7 from the assistant line and 2 from the `kind` line, which names no model and so goes to
  // the one seen before it.
  EXPECT_EQ(s["token_breakdown"]["model_breakdown"][long_name], 14);
  EXPECT_EQ(s["sessions"][0]["model"], long_name);
  EXPECT_EQ(s["sessions"][0]["timestamp"], "2025-03-20T10:00:00Z");
  // 23:30 at -05:00 is already the next day in UTC, but a line counts on the date written in it.
  EXPECT_EQ(s["daily"][0]["date"], "2025-03-19");
}

// A line longer than any reader may hold counts as its head shows it: a
// message of its role on the day of its time, whatever follows (here a
// million values and more, which no reader keeps).
TEST_F(UsageSummaryTest, ALineBeyondAnyReaderCountsAsItsHeadShowsIt) {
  // Role, time, model and usage all stand before `content`, so they are in the head of the line.
  std::string text = R"({"type":"message","timestamp":"2025-03-20T10:00:00Z","message":{"role":"user",)"
                     R"("model":"m","usage":{"input_tokens":3},"content":[)";
  // 35 << 20 is 36,700,160 turns of two bytes, about 70 MiB on a single line.
  for (int i = 0; i < (35 << 20); ++i) text += "0,";
  text += "0]}}\n";
  write_file(sessions_dir() / "huge.jsonl", text);
  text.clear();
  const json s = summary_json();
  EXPECT_EQ(s["messages_lifetime"], 1);
  EXPECT_EQ(s["messages_today"], 1);
  EXPECT_EQ(s["streak_days"], 1);
  EXPECT_EQ(s["token_breakdown"]["input_tokens"], 3);
  EXPECT_EQ(s["sessions"][0]["model"], "m");
}

TEST_F(UsageSummaryTest, EmptyWithoutTranscripts) {
  // At this point the test has written no sessions folder at all, and that is no error.
  EXPECT_EQ(to_json(summary()).dump(), kEmptySummary);
  write_file(sessions_dir() / "notes.txt", user_on(kToday) + "\n");
  // The extension is matched with its case: ".JSONL" is no transcript.
  write_file(sessions_dir() / "a.JSONL", user_on(kToday) + "\n");
  EXPECT_EQ(to_json(summary()).dump(), kEmptySummary);
}

TEST_F(UsageSummaryTest, AnswersThroughTheCommandInKeyOrder) {
  // A session header is not a message, but its file is still listed as a session. The header's
  // time is not used, so the session's timestamp stays null.
  write_transcript("only-header.jsonl", {R"({"type":"session","version":3,"timestamp":"2025-03-20T01:00:00Z"})"});
  CallOutcome out = call("get_usage_summary");
  ASSERT_TRUE(out.ok) << out.text;
  // Compared as raw text, since parsing it first would lose the order of the keys.
  EXPECT_EQ(out.text,
            R"({"streak_days":0,"messages_today":0,"messages_lifetime":0,"tokens_lifetime":0,)"
            R"("time_saved_secs":0,"tokens_today":0,"cost_lifetime":null,"token_breakdown":{"input_tokens":0,)"
            R"("output_tokens":0,"cache_tokens":0,"model_breakdown":{},"provider_breakdown":{}},)"
            R"("sessions":[{"session_id":"only-header","model":"—","input_tokens":0,"output_tokens":0,)"
            R"("cache_tokens":0,"duration_secs":null,"cost":null,"tools_used":[],"timestamp":null}],"daily":[]})");
}

TEST_F(UsageSummaryTest, RejectedWithoutHome) {
  ::unsetenv("HOME");
  // A missing HOME is reported as an error and not as an empty summary.
  EXPECT_EQ(call("get_usage_summary").error(), "HOME not set");
}

// The day a single user message counts on.
struct DayCase {
  const char* name;
  json line;  // merged into a user message line
  const char* day;  // "" for none
};

TEST_F(UsageSummaryTest, DayOfALine) {
  // Five seconds into 2025-03-16, a day no time text in the table names, so the date in the answer
  // shows which source was used.
  const std::int64_t msg_ms = ms_of(2025y / March / 16, 5000);
  const json fallback = {{"message", {{"role", "user"}, {"timestamp", msg_ms}}}};
  // Adds the message's own millisecond time to a case. `message` is replaced as a whole, which is
  // why `fallback` repeats the role.
  auto with_fallback = [&](json extra) {
    extra.update(fallback);
    return extra;
  };
  // Only the first time key that is present is looked at; if it gives no day, the message's
  // milliseconds are tried and no other key. So "junk" in `timestamp` hides a good `ts`, and the
  // line has no day at all when the message has no time either. Milliseconds must be whole numbers
  // from 0 up to 4102444800000, which is midnight UTC on 2100-01-01.
  const DayCase cases[] = {
      {"own offset, not UTC", {{"timestamp", "2025-03-14T23:30:00-05:00"}}, "2025-03-14"},
      {"lower-case t and z, fraction", {{"timestamp", "2025-03-13t08:00:00.123456z"}}, "2025-03-13"},
      {"blank for T", {{"timestamp", "2025-03-12 08:00:00+01:00"}}, "2025-03-12"},
      {"plain date", {{"timestamp", "2025-03-14"}}, "2025-03-14"},
      {"no offset falls back", with_fallback({{"timestamp", "2025-03-14 23:30:00"}}), "2025-03-16"},
      {"other form falls back", with_fallback({{"timestamp", "14/03/2025"}}), "2025-03-16"},
      {"impossible date falls back", with_fallback({{"timestamp", "2025-02-30T00:00:00Z"}}), "2025-03-16"},
      {"ts", {{"ts", "2025-03-11T00:00:00Z"}}, "2025-03-11"},
      {"created_at", {{"created_at", "2025-03-10"}}, "2025-03-10"},
      {"date", {{"date", "2025-03-09"}}, "2025-03-09"},
      {"timestamp shadows ts", {{"timestamp", "junk"}, {"ts", "2025-03-11"}}, ""},
      {"a non-text first key shadows the rest", with_fallback({{"timestamp", true}, {"ts", "2025-03-11"}}), "2025-03-16"},
      {"message ms", fallback, "2025-03-16"},
      {"last ms accepted", {{"message", {{"role", "user"}, {"timestamp", 4102444800000}}}}, "2100-01-01"},
      {"one ms later", {{"message", {{"role", "user"}, {"timestamp", 4102444800001}}}}, ""},
      {"negative ms", {{"message", {{"role", "user"}, {"timestamp", -5}}}}, ""},
      {"fractional ms", {{"message", {{"role", "user"}, {"timestamp", 1742000000000.5}}}}, ""},
      {"ms as text", {{"message", {{"role", "user"}, {"timestamp", "1742000000000"}}}}, ""},
  };
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_transcript("t.jsonl", {user_line(c.line)});
    json s = summary_json();
    // The message counts in the lifetime total even when no day can be found for it.
    EXPECT_EQ(s["messages_lifetime"], 1);
    if (*c.day == '\0') {
      EXPECT_EQ(s["daily"], json::array());
    } else {
      ASSERT_EQ(s["daily"].size(), 1u);
      EXPECT_EQ(s["daily"][0]["date"], c.day);
      EXPECT_EQ(s["daily"][0]["messages"], 1);
    }
  }
}

TEST_F(UsageSummaryTest, LineWithoutMessageMemberUsesItsOwnMillisecondTimestamp) {
  // One o'clock UTC on 2025-03-15.
  const std::int64_t ms = ms_of(2025y / March / 15, 3600'000);
  // With no `message` member the line stands in for the message, so its numeric `timestamp` gives
  // the day. The second line's `ts` would give 2025-03-01 but is not looked at.
  write_transcript("t.jsonl", {json{{"type", "message"}, {"role", "user"}, {"timestamp", ms}}.dump(),
                               json{{"type", "message"}, {"role", "user"}, {"timestamp", ms}, {"ts", "2025-03-01"}}.dump()});
  json s = summary_json();
  ASSERT_EQ(s["daily"].size(), 1u);
  EXPECT_EQ(s["daily"][0], (json{{"date", "2025-03-15"}, {"messages", 2}, {"tokens", 0}, {"cost", nullptr}}));
  // A number is not a time text, and a present "timestamp" hides "ts".
  EXPECT_EQ(s["sessions"][0]["timestamp"], nullptr);
}

// A session's time is the first text found in its message lines, copied without being read as a
// time: "first" and even "" are taken. It follows a narrower rule than the day, for which
// `created_at` and `date` do count.
TEST_F(UsageSummaryTest, SessionTimeText) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    json expected;
  } cases[] = {
      {"first text wins", {user_line({{"timestamp", "first"}}), user_line({{"timestamp", "second"}})}, "first"},
      {"empty text counts", {user_line({{"timestamp", ""}}), user_line({{"timestamp", "later"}})}, ""},
      {"ts when timestamp is absent", {user_line({{"ts", "from ts"}})}, "from ts"},
      {"not ts when timestamp is present", {user_line({{"timestamp", 5}, {"ts", "x"}}), user_line({{"timestamp", "y"}})}, "y"},
      {"never created_at", {user_line({{"created_at", "2025-03-01"}, {"date", "2025-03-01"}})}, nullptr},
      {"only message lines", {R"({"type":"session","timestamp":"header"})", user_line({{"timestamp", "m"}})}, "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_transcript("t.jsonl", c.lines);
    EXPECT_EQ(summary_json()["sessions"][0]["timestamp"], c.expected);
  }
}

TEST_F(UsageSummaryTest, TokensCostAndModels) {
  // Builds an assistant line dated today. A null `model` leaves the member out, while "" puts in
  // an empty one; the test needs both, and neither changes the model in force.
  auto assistant = [](const json& usage, const json& model = nullptr) {
    json message = {{"role", "assistant"}, {"usage", usage}};
    if (!model.is_null()) message["model"] = model;
    return json{{"type", "message"}, {"timestamp", "2025-03-20T09:00:00Z"}, {"message", message}}.dump();
  };
  // Tokens go to the model named last. The first line's 1 + 2 + 3 = 6 go to "", the second gives
  // "alpha" 0 + 10 + 5 = 15, the third adds nothing, and "beta" gets 4. The last line names no
  // model, so its 100 go to "zero".
  write_transcript(
      "s1.jsonl",
      {
          // before the first model: the "" entry
          assistant({{"input_tokens", 1}, {"outputTokens", 2}, {"cacheTokens", 3}}),
          // snake case wins over camel case; a present non-number is 0 (camel not tried)
          assistant({{"input_tokens", "7"}, {"inputTokens", 12}, {"output_tokens", 10}, {"outputTokens", 99},
                     {"context_tokens", 5}},
                    "alpha"),
          // negative and fractional counts are 0; "cost" as a plain number adds nothing
          assistant({{"input_tokens", -4}, {"output_tokens", 2.5}, {"cost", 0.25}}, ""),
          assistant({{"output_tokens", 4}, {"cost", {{"total", 0.5}}}}, "beta"),
          assistant({{"cost", {{"total", 0}}}}, "zero"),
          // usage on the line when the message has none
          json{{"type", "message"}, {"message", {{"role", "assistant"}}}, {"usage", {{"input_tokens", 100}}}}.dump(),
      });
  // The costs are 0, -1 and 1. They are summed with their signs, and a total that is not above
  // zero is shown as null.
  write_transcript("s2.jsonl",
                   {assistant({{"cost", {{"total", 0}}}}, "gamma"), assistant({{"cost", {{"total", -1}}}}),
                    assistant({{"cost", {{"total", 1}}}})});
  json s = summary_json();
  const json& breakdown = s["token_breakdown"];
  // 1 + 100; the text "7" and the -4 count as 0, and a present snake-case key keeps the 12 in its
  // twin from being used.
  EXPECT_EQ(breakdown["input_tokens"], 101);
  EXPECT_EQ(breakdown["output_tokens"], 16);
  EXPECT_EQ(breakdown["cache_tokens"], 8);
  // "gamma" is listed with 0, so a model gets its entry from being named beside usage, even with
  // no tokens.
  EXPECT_EQ(breakdown["model_breakdown"], (json{{"", 6}, {"alpha", 15}, {"beta", 4}, {"zero", 100}, {"gamma", 0}}));
  EXPECT_EQ(breakdown["provider_breakdown"], json::object());
  // 101 + 16 + 8, the three kinds together.
  EXPECT_EQ(s["tokens_lifetime"], 125);
  EXPECT_EQ(s["tokens_today"], 25);  // the line-usage line has no day
  EXPECT_EQ(s["cost_lifetime"], 0.5);

  // Listing order is the folder's; find each transcript by name.
  ASSERT_EQ(s["sessions"].size(), 2u);
  // Indexed by id so that the checks below hold whichever file is listed first.
  json by_id = json::object();
  for (const json& session : s["sessions"]) by_id[session["session_id"].get<std::string>()] = session;
  EXPECT_EQ(by_id["s1"]["model"], "zero");
  EXPECT_EQ(by_id["s1"]["cost"], 0.5);
  EXPECT_EQ(by_id["s1"]["input_tokens"], 101);
  EXPECT_EQ(by_id["s2"]["model"], "gamma");
  EXPECT_EQ(by_id["s2"]["cost"], nullptr);  // 0 - 1 + 1 sums to 0
  ASSERT_EQ(s["daily"].size(), 1u);
  EXPECT_EQ(s["daily"][0]["cost"], 0.5);
  // The day is there for its tokens and cost; assistant messages don't add to the message count.
  EXPECT_EQ(s["daily"][0]["messages"], 0);
}

// The streak counts back from today over days with a user message and stops at the first gap. The
// newest day has to be today itself: a message dated tomorrow makes it 0. In the gap case the
// assistant line of 2025-03-19 falls on the missing day and doesn't bridge it, so the streak stays
// 1.
TEST_F(UsageSummaryTest, Streak) {
  struct Case {
    const char* name;
    std::vector<int> days;  // user messages, days from today
    int streak;
  } cases[] = {
      {"today and the two days before", {0, -1, -2}, 3},
      {"not today", {-1, -2}, 0},
      {"today and tomorrow", {0, 1}, 0},
      {"a gap", {0, -2, -3}, 1},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {user_line()};  // no day: never in the streak
    for (int d : c.days) lines.push_back(user_on(kToday + days(d)));
    // An assistant line today without a user message does not make today active.
    lines.push_back(R"({"type":"message","timestamp":"2025-03-19","message":{"role":"assistant"}})");
    write_transcript("t.jsonl", lines);
    json s = summary_json();
    EXPECT_EQ(s["streak_days"], c.streak);
    // One more than the dated messages for the user line without a day; the assistant line is not
    // counted.
    EXPECT_EQ(s["messages_lifetime"], c.days.size() + 1);
  }
}

TEST_F(UsageSummaryTest, DailyCoversNinetyDaysBackAndTheFuture) {
  // Both sides of the limit: 90 days back is 2024-12-20 and is listed, 91 days back is not.
  write_transcript("a.jsonl", {user_on(kToday - days(91)), user_on(kToday - days(90)), user_on(kToday)});
  write_transcript("b.jsonl", {user_on(kToday + days(3)), user_on(kToday)});
  json s = summary_json();
  std::vector<std::string> dates;
  for (const json& d : s["daily"]) dates.push_back(d["date"]);
  // Days come in date order with no entries for the empty ones between them, and a future day is
  // kept.
  EXPECT_EQ(dates, (std::vector<std::string>{"2024-12-20", "2025-03-20", "2025-03-23"}));
  // One message from each file: days are added up across transcripts.
  EXPECT_EQ(s["daily"][1]["messages"], 2);
  EXPECT_EQ(s["messages_today"], 2);
  // The message older than the daily window still counts here.
  EXPECT_EQ(s["messages_lifetime"], 5);
}

// The result is larger than the argument, as 1000 gives 1125, so the largest value has to be held
// at the maximum instead of wrapping round.
TEST_F(UsageSummaryTest, TimeSaved) {
  EXPECT_EQ(time_saved_secs(0), 0u);
  EXPECT_EQ(time_saved_secs(4), 5u);
  EXPECT_EQ(time_saved_secs(1000), 1125u);
  EXPECT_EQ(time_saved_secs(UINT64_MAX), UINT64_MAX);
}

// Lines both parses must judge alike, mixed into a generated store.
const std::vector<std::string> kTrickyLines = {
    // only fault: a corrupt value in a member the summary never reads
    R"({"type":"message","timestamp":"2025-03-20","message":{"role":"user","content":[{"text":tru}]}})",
    R"({"type":"message","timestamp":"2025-03-20","message":{"role":"user","content":"\ud800"}})",
    R"({"type":"message","timestamp":"2025-03-20","message":{"role":"user","content":"a	tab"}})",
    // repeated keys: the last one counts
    R"({"type":"session","type":"message","message":{"role":"assistant","role":"user","model":"a","model":"b","usage":{"input_tokens":1,"input_tokens":7}},"timestamp":"2025-03-20"})",
    // integers beyond 64 bits, nesting at the limit: valid JSON all the same
    R"({"type":"message","timestamp":"2025-03-20","message":{"role":"user","content":123456789012345678901234567890,"usage":{"output_tokens":18446744073709551616}}})",
    R"({"type":"message","timestamp":"2025-03-20","message":{"role":"user","usage":{"output_tokens":18446744073709551615}}})",
    R"({"type":"message","message":{"role":"user","x":)" + std::string(126, '[') + std::string(126, ']') + "}}",
    // nesting beyond the limit of JSON from outside: not read
    R"({"type":"message","message":{"role":"user","x":)" + std::string(127, '[') + std::string(127, ']') + "}}",
    // torn, blank, padded, not objects, not UTF-8
    R"({"type":"message","message":{"role":"user")",
    "",
    "  \t ",
    "\u00a0" R"({"type":"message","message":{"role":"user","content":"nbsp around"}})" "\u3000\r",
    R"(["type","message"])",
    "\xff" R"({"type":"message","message":{"role":"user"}})",
    R"({"kind":"message","role":"user","timestamp":"2025-03-19T10:00:00+14:00"})",
};

TEST_F(UsageSummaryTest, PartialParseAgreesWithWholeLineParse) {
  SpawnOptions o;
  // Sets the fixture program's time to 03:00 UTC of the tests' today, before the fake clock's
  // noon, so that some of its messages fall on that day.
  o.argv = {TIDEWELL_FIXTURES_BIN, "--state-dir", (sandbox().home() / ".tidewell").string(), "--sessions", "40",
            "--messages", "30", "--now-ms", std::to_string(ms_of(kToday, 3 * 3600'000))};
  o.stdout_mode = Stdio::null;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  // Wait for the program to end, or the summary would read a store still being written.
  ASSERT_TRUE(child->wait()->success());
  write_transcript("tricky.jsonl", kTrickyLines);

  json s = summary_json();  // compares the two
  // Only lower bounds, as the exact counts depend on what the fixture program generates.
  EXPECT_GT(s["messages_lifetime"].get<std::uint64_t>(), 500u);
  EXPECT_GT(s["tokens_today"].get<std::uint64_t>(), 0u);
  // The 40 generated sessions and the tricky one.
  EXPECT_EQ(s["sessions"].size(), 41u);

  // The tricky transcript alone: which lines counted.
  fs::remove_all(sessions_dir());
  write_transcript("tricky.jsonl", kTrickyLines);
  s = summary_json();
  // These count: the line with repeated keys, the two with very large integers, the nesting of 126
  // brackets inside two objects, the one padded with no-break and ideographic spaces, and the
  // `kind` line. The other lines are dropped whole, even where the fault lies in a member the
  // summary doesn't use.
  EXPECT_EQ(s["messages_lifetime"], 6);
  // From the repeated `input_tokens`, where the last value, 7, replaces the 1.
  EXPECT_EQ(s["token_breakdown"]["input_tokens"], 7);
  EXPECT_EQ(s["token_breakdown"]["output_tokens"], 18446744073709551615u);
  // The 7 input tokens come on top of an output count that is already at the 64-bit maximum, so
  // the sum stays there.
  EXPECT_EQ(s["token_breakdown"]["model_breakdown"], (json{{"b", 18446744073709551615u}}));  // saturated
  EXPECT_EQ(s["sessions"][0]["model"], "b");
  // The `kind` line: 10:00 at +14:00 is still 2025-03-18 in UTC, but its own date is used.
  EXPECT_EQ(s["daily"][0], (json{{"date", "2025-03-19"}, {"messages", 1}, {"tokens", 0}, {"cost", nullptr}}));
  // The line with repeated keys and the two with large integers; the other two counted lines carry
  // no time.
  EXPECT_EQ(s["daily"][1]["messages"], 3);
}

TEST_F(UsageSummaryTest, SkipsWhatCannotBeRead) {
  write_transcript("good.jsonl", {user_on(kToday)});
  // A folder whose name ends like a transcript's must be passed over and not fail the summary.
  fs::create_directories(sessions_dir() / "folder.jsonl");
  // Opening a pipe for reading normally blocks until a writer comes, and there is none here: a
  // reader that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((sessions_dir() / "pipe.jsonl").c_str(), 0600), 0);
  json s = summary_json();
  ASSERT_EQ(s["sessions"].size(), 1u);
  EXPECT_EQ(s["sessions"][0]["session_id"], "good");
  EXPECT_EQ(s["streak_days"], 1);
}

TEST_F(UsageSummaryTest, StateDirOverrideAndLongLines) {
  // Outside the home folder, so the transcript can be found only through the variable.
  const fs::path state = sandbox().root() / "state";
  ::setenv("TIDEWELL_STATE_DIR", state.c_str(), 1);
  // A line far longer than the reader's first buffer, and no final line feed.
  const std::string long_text(3 << 20, 'x');
  // The override takes the place of the ".tidewell" folder itself, so "agents" lies directly below
  // it.
  write_file(state / "agents" / "main" / "sessions" / "long.jsonl",
             user_line({{"timestamp", "2025-03-20"}, {"pad", long_text}}) + "\n" + user_on(kToday));
  json s = summary_json();
  // Both lines count: the one of over 3 MiB, and the last one although no line feed ends it.
  EXPECT_EQ(s["messages_today"], 2);
}

}  // namespace
}  // namespace mossling::test
