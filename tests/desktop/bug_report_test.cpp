#include "desktop/bug_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/log.hpp"
#include "desktop/desktop_test_support.hpp"
#include "support/scoped_timing.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::write_file;

std::string numbered(const char* tag, int from, int to, const char* ending = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += fmt::format("{} {}{}", tag, i, ending);
  return text;
}

std::string joined(const char* tag, int from, int to) {
  std::string text = numbered(tag, from, to);
  if (!text.empty()) text.pop_back();
  return text;
}

// A fixed local noon, far from any clock change.
SystemTime local_noon(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class BugReportTest : public test::AppTest {
 protected:
  fs::path logs() { return sandbox().home() / "logs"; }
};

TEST_F(BugReportTest, ReadLogLines) {
  const struct {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"line feeds", "a\nb\n", {"a", "b"}},
      {"carriage returns before them", "a\r\nb\r\n", {"a", "b"}},
      {"a last line without a line feed", "a\nb", {"a", "b"}},
      {"empty lines count", "\n\nx", {"", "", "x"}},
      {"a line that is not UTF-8 ends the reading", "a\nb\xff\nc\n", {"a"}},
      {"a line longer than the buffer", std::string(20000, 'y') + "\nz", {std::string(20000, 'y'), "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(sandbox().home() / "f.log", c.content);
    EXPECT_EQ(read_log_lines(sandbox().home() / "f.log"), c.lines);
  }
  EXPECT_TRUE(read_log_lines(sandbox().home() / "missing.log").empty());
}

TEST_F(BugReportTest, DailyTailsTakeTheLast500LinesOfYesterdayAndToday) {
  const SystemTime today = local_noon(2026, 6, 3);
  write_file(logs() / "mossling-2026-06-02.log", numbered("old", 1, 300));
  write_file(logs() / "mossling-2026-06-03.log", numbered("new", 1, 400, "\r\n"));
  write_file(logs() / "mossling-2026-06-01.log", "two days back\n");
  EXPECT_EQ(read_recent_daily_log(logs(), "mossling", today), joined("old", 201, 300) + "\n" + joined("new", 1, 400));

  write_file(logs() / "extension-2026-06-03.log", numbered("ext", 1, 3));
  EXPECT_EQ(read_recent_daily_log(logs(), "extension", today), joined("ext", 1, 3)) << "today alone";
  EXPECT_EQ(read_recent_daily_log(logs(), "other", today), "") << "neither file";
}

// Bytes this process has read from files and pipes so far.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("rchar:")) return std::stoull(line.substr(6));
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A log of hundreds of megabytes costs the bundle one reading of it (to find
// a line that is not UTF-8, holding nothing) and its last lines, read back
// from where its text ends. A line that is not UTF-8 ends the reading of its
// file as a reader from the start would: the lines before it are the tail.
TEST_F(BugReportTest, TailsAreTheLastLinesBeforeALineThatIsNotUtf8) {
  const SystemTime today = local_noon(2026, 6, 3);
  const std::string many = numbered("line", 1, 700'000);  // about 8 MB
  std::string big;
  while (big.size() < (64u << 20)) big += many;
  write_file(logs() / "mossling-2026-06-03.log", big + numbered("new", 1, 500));
  write_file(logs() / "mossling-2026-06-02.log", big);
  const fs::path dated = sandbox().tmp() / "tidewell";
  write_file(dated / "tidewell-2026-06-03.log",
             big + numbered("gw", 1, 600) + "\xff broken\n" + numbered("gw", 601, 900));
  const std::uint64_t sizes =
      fs::file_size(logs() / "mossling-2026-06-03.log") + fs::file_size(dated / "tidewell-2026-06-03.log");
  big.clear();
  big.shrink_to_fit();

  const std::uint64_t before = bytes_read();
  EXPECT_EQ(read_recent_daily_log(logs(), "mossling", today), joined("new", 1, 500));
  EXPECT_EQ(read_gateway_log_tail(dated, today), joined("gw", 101, 600));
  EXPECT_LT(bytes_read() - before, sizes + (2u << 20));

  write_file(logs() / "extension-2026-06-02.log", numbered("old", 1, 300));
  write_file(logs() / "extension-2026-06-03.log", "a\nb\xff\n" + numbered("ext", 1, 400));
  EXPECT_EQ(read_recent_daily_log(logs(), "extension", today), joined("old", 1, 300) + "\na");
  write_file(logs() / "extension-2026-06-02.log", numbered("old", 1, 700) + "\xc3\n" + numbered("old", 701, 800));
  EXPECT_EQ(read_recent_daily_log(logs(), "extension", today), joined("old", 202, 700) + "\na");
}

// A giant line (a log of another program that printed a file without line
// feeds) costs the bundle its first 64 KiB, ending at a character, and says
// so, in every tail; a line of 64 KiB is kept whole.
TEST_F(BugReportTest, AGiantLineIsCutWithANote) {
  const SystemTime today = local_noon(2026, 6, 3);
  constexpr std::size_t kKept = 64 * 1024;
  const std::string accents(kKept / 2 + 1, 'x');  // "é" (2 bytes) from 32 KiB + 1 on: the cut falls inside one
  std::string split = accents;
  while (split.size() < kKept + 10) split += "\u00e9";
  const struct {
    const char* what;
    std::string line;
    std::string kept;
  } cases[] = {
      {"200 KB", std::string(200'000, 'A'), std::string(kKept, 'A') + "\u2026 (line cut at 64 KiB of 200000 bytes)"},
      {"exactly 64 KiB", std::string(kKept, 'B'), std::string(kKept, 'B')},
      {"64 KiB and a carriage return", std::string(kKept, 'C') + "\r", std::string(kKept, 'C')},
      {"cut inside a character", split,
       split.substr(0, kKept - 1) + fmt::format("\u2026 (line cut at 64 KiB of {} bytes)", split.size())},
  };
  const fs::path dated = sandbox().tmp() / "tidewell";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(logs() / "extension-2026-06-03.log", "before\n" + c.line + "\nafter\n");
    EXPECT_EQ(read_recent_daily_log(logs(), "extension", today), "before\n" + c.kept + "\nafter");
    write_file(dated / "tidewell-2026-06-03.log", c.line + "\n");
    EXPECT_EQ(read_gateway_log_tail(dated, today), c.kept);
  }
}

// The day before is a calendar date: on the day after summer time began,
// 24 hours before 00:30 lies two dates back.
TEST_F(BugReportTest, YesterdayIsThePreviousCalendarDate) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 2026-03-30 00:30 CEST (summer time began on 2026-03-29).
  const SystemTime after_change = std::chrono::system_clock::from_time_t(1774823400);
  EXPECT_EQ(format_local_date(after_change), "2026-03-30");
  EXPECT_EQ(previous_local_date(after_change), "2026-03-29");
  EXPECT_EQ(previous_local_date(local_noon(2026, 3, 1)), "2026-02-28");
  EXPECT_EQ(previous_local_date(local_noon(2027, 1, 1)), "2026-12-31");
  ::unsetenv("TZ");
  ::tzset();
}

// The gateway's folder lies in a world-writable place: its log is read only
// when nobody else can have put it there.
TEST_F(BugReportTest, TheGatewayLogIsReadOnlyWhenItIsTheUsersOwn) {
  const SystemTime today = local_noon(2026, 6, 3);
  const fs::path dated = sandbox().tmp() / "tidewell";
  const fs::path log = dated / "tidewell-2026-06-03.log";
  write_file(log, numbered("gw", 1, 600));
  write_file(dated / "tidewell-2026-06-02.log", "yesterday\n");
  EXPECT_EQ(read_gateway_log_tail(dated, today), joined("gw", 101, 600));

  fs::permissions(dated, fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(read_gateway_log_tail(dated, today), "") << "a folder others may write";
  fs::permissions(dated, fs::perms::group_write, fs::perm_options::remove);

  write_file(sandbox().home() / "secret", "key\n");
  fs::remove(log);
  fs::create_symlink(sandbox().home() / "secret", log);
  EXPECT_EQ(read_gateway_log_tail(dated, today), "") << "a link to another file";

  fs::remove(log);
  fs::create_directories(sandbox().tmp() / "real");
  write_file(sandbox().tmp() / "real" / "tidewell-2026-06-03.log", "linked folder\n");
  fs::create_directory_symlink(sandbox().tmp() / "real", sandbox().tmp() / "linked");
  EXPECT_EQ(read_gateway_log_tail(sandbox().tmp() / "linked", today), "") << "a linked folder";
  EXPECT_EQ(read_gateway_log_tail(sandbox().tmp() / "missing", today), "");
}

TEST_F(BugReportTest, OsVersionFromOsRelease) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  write_file(
      sandbox().home() / "os-release",
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
  EXPECT_EQ(os_version_text(sandbox().home() / "os-release"),
            fmt::format("ProductName: Debian GNU/Linux, ProductVersion: 12, BuildVersion: {}", names.release));
  write_file(sandbox().home() / "os-release", "NAME='Arch Linux'\n");
  EXPECT_EQ(os_version_text(sandbox().home() / "os-release"),
            fmt::format("ProductName: Arch Linux, BuildVersion: {}", names.release));
  EXPECT_EQ(os_version_text(sandbox().home() / "missing"), "");
}

// The version line of a program that hangs or never stops writing: the
// report comes without it, or with what fits, and never waits for ever.
TEST_F(BugReportTest, AVersionThatHangsOrFloodsIsBounded) {
  test::ScopedTiming limit(&Timing::setup_line_limit, std::chrono::seconds(1));
  sandbox().write_program("tidewell", "printf 'tidewell 1'; exec sleep 300");
  test::CallOutcome hung = call("collect_bug_report_logs");
  ASSERT_TRUE(hung.ok) << hung.text;
  EXPECT_EQ(hung.value["tidewell_version"], "");
  sandbox().write_program("tidewell", "exec yes tidewell");
  test::CallOutcome flood = call("collect_bug_report_logs");
  ASSERT_TRUE(flood.ok) << flood.text;
  EXPECT_LE(flood.value["tidewell_version"].get<std::string>().size(), 64u * 1024u);
}

TEST_F(BugReportTest, TheBundleHasItsSixTextsInOrder) {
  sandbox().write_program("tidewell", "printf '  tidewell 9.9.9\\n'; exit 3");
  test::CallOutcome out = call("collect_bug_report_logs");
  ASSERT_TRUE(out.ok) << out.text;
  const json& v = out.value;
  EXPECT_TRUE(out.text.starts_with(R"({"mossling_logs":")")) << out.text.substr(0, 60);
  std::vector<std::string> keys;
  const ordered_json in_order = ordered_json::parse(out.text);
  for (const auto& item : in_order.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mossling_logs", "gateway_logs", "extension_logs", "os_version",
                                            "app_version", "tidewell_version"}));
  EXPECT_EQ(v["app_version"], "0.1.2026060301");
  EXPECT_EQ(v["tidewell_version"], "tidewell 9.9.9");

  write_file(sandbox().home() / "logs" / fmt::format("mossling-{}.log", format_local_date(now())), "{\"m\":1}\n");
  BugReportSources sources = default_bug_report_sources();
  sources.log_dir = sandbox().home() / "logs";
  sources.gateway_dated_dir = sandbox().tmp() / "none";
  sources.os_release = sandbox().home() / "none";
  ordered_json bundle = collect_bug_report_logs(sources);
  EXPECT_EQ(bundle["mossling_logs"], "{\"m\":1}");
  EXPECT_EQ(bundle["gateway_logs"], "");
  EXPECT_EQ(bundle["os_version"], "");
}

// The log's writer never writes through a link, symbolic or hard, so a link
// in a daily file's place is none of ours and is not read into a report. Without HOME the logs
// are looked for in /tmp/.mossling/logs only when the writer may use it too:
// a private folder of ours (the rule is shared_place's).
TEST_F(BugReportTest, OnlyTheLogsFilesOfOursAreRead) {
  const SystemTime today = local_noon(2026, 6, 3);
  write_file(sandbox().home() / "secret", "key\n");
  fs::create_directories(logs());
  fs::create_symlink(sandbox().home() / "secret", logs() / "mossling-2026-06-03.log");
  EXPECT_EQ(read_recent_daily_log(logs(), "mossling", today), "");
  fs::remove(logs() / "mossling-2026-06-03.log");
  fs::create_hard_link(sandbox().home() / "secret", logs() / "mossling-2026-06-03.log");
  EXPECT_EQ(read_recent_daily_log(logs(), "mossling", today), "");

  ::unsetenv("HOME");
  const Result<fs::path> usable = usable_log_dir();
  const BugReportSources sources = default_bug_report_sources();
  EXPECT_EQ(sources.log_dir, usable ? std::optional<fs::path>("/tmp/.mossling/logs") : std::nullopt);
  if (!usable) {
    BugReportSources refused = sources;
    refused.gateway_dated_dir = sandbox().tmp() / "none";
    EXPECT_EQ(collect_bug_report_logs(refused)["mossling_logs"], "");
  }
}

}  // namespace
}  // namespace mossling
