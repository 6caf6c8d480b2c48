#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <optional>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include <fmt/format.h>

#include "core/unique_fd.hpp"
#include "support/app_test.hpp"
#include "support/special_files.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::AppTest;
using test::read_file;
using test::write_file;

SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

// Local time depends on TZ; each test names the zone it means.
class Log : public AppTest {
 protected:
  void set_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void TearDown() override {
    AppTest::TearDown();
    ::tzset();  // back to the zone the process started with
  }
};

TEST(EscapeLogValue, EscapesExactlyTheJsonControlSet) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
      {"\b\f", "\\u0008\\u000c"},
      {std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x7f", "\\u007f"},
      {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},  // C1 controls
      {"\xc2\xa0", "\xc2\xa0"},                // U+00A0 stays
      {"a/b", "a/b"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},  // U+2028/2029 stay
      {"caf\xc3\xa9 \xf0\x9f\x8c\xbf", "caf\xc3\xa9 \xf0\x9f\x8c\xbf"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},  // keeps the line JSON
  };
  for (const Case& c : cases) EXPECT_EQ(escape_log_value(c.in), c.out) << c.in;
}

TEST_F(Log, TimeIsLocalWithMillisecondsAndColonOffset) {
  struct Case {
    const char* tz;
    SystemTime t;
    const char* expected;
  };
  const Case cases[] = {
      {"XST-1", utc(2026, 3, 1, 8, 5, 7, 42), "2026-03-01T09:05:07.042+01:00"},
      {"UTC0", utc(2026, 3, 1, 8, 5, 7, 999), "2026-03-01T08:05:07.999+00:00"},
      {"NST+3:30", utc(2026, 3, 1, 2, 0, 0, 5), "2026-02-28T22:30:00.005-03:30"},
  };
  for (const Case& c : cases) {
    set_zone(c.tz);
    EXPECT_EQ(format_log_time(c.t), c.expected) << c.tz;
  }
}

TEST_F(Log, WritesOneExactLineToTheLocalDaysFile) {
  set_zone("XST-1");
  ScopedFakeClock clock(utc(2026, 3, 1, 8, 5, 7, 42));
  write_log_line("INFO", "gateway", "src/gateway/x.cpp:12", "spawn: a\nb \"q\" \\");
  fs::path file = sandbox().home() / ".mossling" / "logs" / "mossling-2026-03-01.log";
  EXPECT_EQ(current_log_file(), file);
  EXPECT_EQ(read_file(file),
            "{\"t\":\"2026-03-01T09:05:07.042+01:00\",\"l\":\"INFO\",\"s\":\"gateway\","
            "\"f\":\"src/gateway/x.cpp:12\",\"m\":\"spawn: a\\nb \\\"q\\\" \\\\\"}\n");

  // 23:30 UTC is already the next day here.
  clock.set(utc(2026, 3, 1, 23, 30, 0));
  write_log_line("WARN", "s", "f", "m");
  EXPECT_TRUE(fs::exists(file.parent_path() / "mossling-2026-03-02.log"));
}

TEST_F(Log, HelpersRecordTheCallersLocation) {
  log_warn("system", "helper: check");
  const int line = __LINE__ - 1;
  std::vector<json> lines = test::log_lines_containing("helper: check");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["l"], "WARN");
  EXPECT_EQ(lines[0]["s"], "system");
  EXPECT_EQ(lines[0]["f"], fmt::format("tests/app/log_test.cpp:{}", line));
}

TEST_F(Log, WriteLogCommandPassesTheLevelThrough) {
  test::CallOutcome out = call(
      "write_log", {{"level", "DEBUG"}, {"service", "ui"}, {"location", "App.tsx:3"}, {"message", "x"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "null");
  std::vector<json> lines = test::read_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["l"], "DEBUG");
  EXPECT_EQ(lines[0]["f"], "App.tsx:3");
}

// Text from outside reaches the log through every caller (a gateway's reply,
// a file's line, the page's write_log); whatever its length, each value of a
// line keeps at most 4 KiB, cut at a character, and says how long it was.
TEST_F(Log, EveryValueIsCutAt4KiBOnACharacter) {
  std::string two_byte_chars = "a";
  for (int i = 0; i < 3000; ++i) two_byte_chars += "\xc3\xa9";
  const struct {
    const char* what;
    std::string in;
    std::string kept;
  } cases[] = {
      {"exactly 4 KiB", std::string(4096, 'x'), std::string(4096, 'x')},
      {"one byte more", std::string(4097, 'x'), std::string(4096, 'x') + "... (cut at 4 KiB of 4097 bytes)"},
      {"a character across the cut", two_byte_chars,
       two_byte_chars.substr(0, 4095) + "... (cut at 4 KiB of 6001 bytes)"},
      {"200 MB", std::string(200'000'000, 'y'), std::string(4096, 'y') + "... (cut at 4 KiB of 200000000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bounded_log_value(c.in), c.kept);
  }

  // A caller of the writer, and the page through write_log (whose location
  // may be 64 KiB, its message 4 MiB).
  const std::string huge(1 << 20, 'z');
  write_log_line(huge, huge, huge, huge);
  ASSERT_TRUE(call("write_log", {{"level", "INFO"}, {"service", "ui"}, {"location", huge.substr(0, 60000)},
                                  {"message", huge}})
                  .ok);
  const std::vector<json> lines = test::read_log_lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string cut = std::string(4096, 'z') + "... (cut at 4 KiB of 1048576 bytes)";
  for (const char* key : {"l", "s", "f", "m"}) EXPECT_EQ(lines[0][key], cut) << key;
  EXPECT_EQ(lines[1]["f"], std::string(4096, 'z') + "... (cut at 4 KiB of 60000 bytes)");
  EXPECT_EQ(lines[1]["m"], cut);
  for (const fs::directory_entry& e : fs::directory_iterator(sandbox().home() / ".mossling" / "logs"))
    EXPECT_LT(fs::file_size(e.path()), 32'000u);
}

TEST_F(Log, FolderAndFileModesFollowTheUmask) {
  mode_t old = ::umask(0);
  write_log_line("INFO", "s", "f", "m");
  ::umask(old);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(sandbox().home() / ".mossling"), fs::perms::all);
  EXPECT_EQ(mode(log_dir()), fs::perms::all);
  EXPECT_EQ(mode(current_log_file()),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
}

TEST_F(Log, LinesFromManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i)
        write_log_line("INFO", "s", "f", fmt::format("thread {} line {} {}", t, i, std::string(300, 'x')));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(test::read_log_lines().size(), 800u);  // each line parses on its own
}

// Without HOME the log lies in /tmp, where another local user may have made
// the folder first: it is used only as a private folder of ours (the rule
// itself is shared_place's), and otherwise the lines go to stderr. Which of
// the two happens depends on the machine's /tmp; both are checked.
TEST_F(Log, AnEmptyOrRelativeHomeIsNoHome) {
  for (const char* home : {"", "home/me"}) {
    ::setenv("HOME", home, 1);
    EXPECT_EQ(log_dir(), fs::path("/tmp/.mossling/logs")) << home;
  }
}

TEST_F(Log, WithoutHomeTheLogGoesToTmpOnlyIntoAPrivateFolderOfOurs) {
  test::expect_in_fresh_process([this] {
    std::vector<std::string> problems;
    write_log_line("INFO", "s", "f", "with home first");  // the retention pass runs in the sandbox
    ::unsetenv("HOME");
    if (log_dir() != fs::path("/tmp/.mossling/logs")) problems.push_back("not /tmp/.mossling/logs");
    const std::string marker = fmt::format("no-home marker {}", sandbox().root().string());
    test::StderrCapture err;
    write_log_line("INFO", "s", "f", marker);
    const Result<fs::path> usable = usable_log_dir();
    const bool in_file = read_file(current_log_file()).find(marker) != std::string::npos;
    const bool on_stderr = err.text().find(marker) != std::string::npos;
    if (usable && (!in_file || on_stderr)) problems.push_back("not in the private folder of ours");
    if (!usable) {
      const std::string refusal = fmt::format("mossling: refusing log file {}: {}; the log goes to standard error\n",
                                              current_log_file().string(), usable.error());
      if (in_file) problems.push_back("written into " + usable.error());
      if (!on_stderr || !err.text().starts_with(refusal)) problems.push_back("stderr: " + err.text());
    }
    return problems;
  });
}

// A file where the folder should be: the file cannot be opened at all, which
// is said once as any refusal is, and the lines go to stderr, not lost.
TEST_F(Log, AFolderThatIsAFileIsRefusedOnceAndTheLogGoesToStderr) {
  test::expect_in_fresh_process([this] {
    write_file(sandbox().home() / ".mossling" / "logs", "a file where the folder should be");
    test::StderrCapture err;
    write_log_line("INFO", "s", "f", "first");
    write_log_line("INFO", "s", "f", "second");
    const std::string refusal = fmt::format(
        "mossling: refusing log file {}: Not a directory (os error 20); the log goes to standard error\n",
        current_log_file().string());
    const std::string text = err.text();
    if (text.starts_with(refusal) && text.find(refusal, 1) == std::string::npos &&
        text.find("\"m\":\"first\"") != std::string::npos && text.find("\"m\":\"second\"") != std::string::npos)
      return std::vector<std::string>{};
    return std::vector<std::string>{"stderr: " + text};
  });
}

// A refusal is said again when another reason takes the place of the first:
// the user who mends one fault and meets the next is told what it is.
TEST_F(Log, ANewReasonToRefuseTheFileIsSaidToo) {
  test::expect_in_fresh_process([this] {
    const fs::path logs = sandbox().home() / ".mossling" / "logs";
    write_file(logs, "a file where the folder should be");
    test::StderrCapture err;
    write_log_line("INFO", "s", "f", "first");
    write_log_line("INFO", "s", "f", "second");
    fs::remove(logs);
    fs::create_directories(current_log_file());
    write_log_line("INFO", "s", "f", "third");
    const auto refusal = [](const fs::path& file, const char* why) {
      return fmt::format("mossling: refusing log file {}: {}; the log goes to standard error\n", file.string(), why);
    };
    const std::string not_folder = refusal(current_log_file(), "Not a directory (os error 20)");
    const std::string folder = refusal(current_log_file(), "Is a directory (os error 21)");
    const std::string text = err.text();
    const std::size_t first = text.find(not_folder), second = text.find(folder);
    const std::size_t before = text.find("\"m\":\"second\""), after = text.find("\"m\":\"third\"");
    if (first == 0 && text.find(not_folder, 1) == std::string::npos && before != std::string::npos &&
        second != std::string::npos && second > before && after != std::string::npos && after > second)
      return std::vector<std::string>{};
    return std::vector<std::string>{"stderr: " + text};
  });
}

// A regular file of ours that takes no more bytes (a size limit; a full disk
// alike): one stderr line, and the caller goes on.
TEST_F(Log, LineThatCannotBeWrittenGivesOneStderrLine) {
  test::expect_in_fresh_process([] {
    ::signal(SIGXFSZ, SIG_IGN);
    while (!fs::exists(current_log_file()) || fs::file_size(current_log_file()) < 8192)
      write_log_line("INFO", "s", "f", std::string(200, 'x'));
    const rlim_t full = fs::file_size(current_log_file());
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = full;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    test::StderrCapture err;
    write_log_line("INFO", "s", "f", "lost");
    const std::string expected = fmt::format(
        "mossling: failed to write log line to {}: File too large (os error 27)\n", current_log_file().string());
    if (err.text() != expected) return std::vector<std::string>{"stderr: " + err.text()};
    // Room for part of a line only: the part is taken back (cut inside a
    // character it would end every reading of the day there), and once there
    // is room again the next line follows whole.
    const rlimit part{full + 40, hard};
    ::setrlimit(RLIMIT_FSIZE, &part);
    write_log_line("INFO", "s", "f", "cut \u2014 here");
    if (fs::file_size(current_log_file()) != full)
      return std::vector<std::string>{fmt::format("{} bytes after the cut line", fs::file_size(current_log_file()))};
    const rlimit room{hard, hard};
    ::setrlimit(RLIMIT_FSIZE, &room);
    write_log_line("INFO", "s", "f", "next");
    const std::string text = read_file(current_log_file());
    const std::string_view next = std::string_view(text).substr(full);
    if (!next.starts_with(R"({"t":")") || !next.ends_with(R"("m":"next"})" "\n"))
      return std::vector<std::string>{fmt::format("next: {}", next)};
    return std::vector<std::string>{};
  });
}

// Whatever sits where the day's file belongs, put there by another program or
// user, is never written into nor waited on, and what is no regular file is
// not even opened: a link (to a file of ours or to
// a device), a named pipe with or without a reader, a device, a folder, a
// socket, someone else's file. The refusal is said once, and the lines go to
// stderr instead.
TEST_F(Log, WhatIsNotARegularFileOfOursIsRefusedAndTheLogGoesToStderr) {
  using test::Special;
  enum class Link { none, symbolic, hard };
  const struct {
    const char* what;
    Special made;
    Link link;  // made elsewhere, a link to it in the file's place
    bool someone_elses;
    bool pipe_reader;
    const char* why;
    bool read_only = false;  // an outside_file of ours, without its owner's write bit
  } cases[] = {
      {"a link to a file of ours", Special::outside_file, Link::symbolic, false, false, "a symbolic link"},
      {"a link to a device", Special::char_device, Link::symbolic, false, false, "a symbolic link"},
      {"a second name of a file of ours", Special::outside_file, Link::hard, false, false, "a hard link"},
      {"a named pipe nobody reads", Special::named_pipe, Link::none, false, false, "not a regular file (a named pipe)"},
      {"a named pipe someone reads", Special::named_pipe, Link::none, false, true, "not a regular file (a named pipe)"},
      {"a device", Special::char_device, Link::none, false, false, "not a regular file (a device)"},
      {"a folder", Special::folder, Link::none, false, false, "Is a directory (os error 21)"},
      {"a socket", Special::socket, Link::none, false, false, "not a regular file (a socket)"},
      {"someone else's file", Special::outside_file, Link::none, true, false, "not a file of ours"},
      {"a read-only file of ours", Special::outside_file, Link::none, false, false, "Permission denied (os error 13)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::expect_in_fresh_process([&] {
      std::vector<std::string> problems;
      const fs::path file = current_log_file();
      const fs::path thing = c.link != Link::none ? sandbox().root() / "elsewhere" / "thing" : file;
      fs::create_directories(file.parent_path());
      if (!test::make_special(thing, c.made)) return problems;  // not makeable on this machine
      if (c.read_only) fs::permissions(thing, fs::perms::owner_read);
      if (c.link == Link::symbolic) fs::create_symlink(thing, file);
      if (c.link == Link::hard) fs::create_hard_link(thing, file);
      if (c.someone_elses && (::geteuid() != 0 || ::chown(file.c_str(), 65534, 65534) != 0)) return problems;
      UniqueFd reader(c.pipe_reader ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
      const std::string before = test::fingerprint(file) + " " + test::fingerprint(thing);
      const test::OpenWatch opens(thing);
      test::StderrCapture err;
      for (const char* marker : {"first line", "second line"}) {
        std::optional<bool> answered = test::finish_within<bool>(test::kSpecialFileAnswer, [marker] {
          write_log_line("INFO", "s", "f", marker);
          return true;
        });
        if (!answered) {
          ::close(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // lets the writer go
          problems.push_back(fmt::format("the {} waited", marker));
          return problems;
        }
      }
      if (c.made != Special::outside_file && opens.opened()) problems.push_back("opened");
      if (test::fingerprint(file) + " " + test::fingerprint(thing) != before) problems.push_back("written into");
      char byte;
      if (reader && ::read(reader.get(), &byte, 1) > 0) problems.push_back("the pipe's reader got the log");
      const std::string text = err.text();
      const std::string refusal = fmt::format("mossling: refusing log file {}: {}; the log goes to standard error\n",
                                              file.string(), c.why);
      const std::size_t first = text.find("\"m\":\"first line\"");
      const std::size_t second = text.find("\"m\":\"second line\"");
      if (!text.starts_with(refusal) || text.find(refusal, 1) != std::string::npos || first == std::string::npos ||
          second == std::string::npos || second < first)
        problems.push_back("stderr: " + text);
      return problems;
    });
  }
}

// Standard error may be a pipe nobody reads, with room left for less than a
// line (a line holds up to four 4 KiB values, each escaped up to six times its
// size): what it takes without waiting is written, the rest dropped, and the
// caller goes on.
TEST_F(Log, AFullStandardErrorNeverHoldsTheCaller) {
  test::expect_in_fresh_process([] {
    std::vector<std::string> problems;
    fs::create_directories(current_log_file());  // refused: the lines go to stderr
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::vector<std::string>{"no pipe"};
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    const long page = ::sysconf(_SC_PAGESIZE);
    const int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    // All but two pages taken: room for the refusal and a little more.
    ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK);
    const std::string filler(static_cast<std::size_t>(capacity - 2 * page), '.');
    if (::write(write_end.get(), filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()))
      return std::vector<std::string>{"pipe not filled"};
    ::fcntl(write_end.get(), F_SETFL, 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(write_end.get(), STDERR_FILENO);
    const std::optional<bool> answered = test::finish_within<bool>(test::kSpecialFileAnswer, [] {
      write_log_line("INFO", "s", "f", std::string(4096, '\x01'));
      write_log_line("INFO", "s", "f", "after it");
      return true;
    });
    if (!answered) {
      problems.push_back("the caller waited on standard error");
      std::string drain(static_cast<std::size_t>(capacity), '\0');
      ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
      while (::read(read_end.get(), drain.data(), drain.size()) > 0) {
      }
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return problems;
  });
}

// Retention: on 2026-03-15 the cutoff is 2026-03-01.
const char* const kDeleted[] = {"mossling-2026-02-28.log", "extension-2026-02-28.log",
                                "mossling-.log", "extension-.log", "mossling-1999.log"};
const char* const kKept[] = {"mossling-2026-03-01.log", "extension-2026-03-01.log",
                             "mossling-2026-03-15.log", "notes.txt", "mossling.log",
                             "mossling-2026-02-28.txt", "other-2026-01-01.log",
                             "Mossling-2026-01-01.log", "mossling-2026-02-28.log.gz"};

void make_fixture(const fs::path& dir) {
  for (const char* name : kDeleted) write_file(dir / name, "old\n");
  for (const char* name : kKept) write_file(dir / name, "keep\n");
}

std::vector<std::string> fixture_problems(const fs::path& dir) {
  std::vector<std::string> problems;
  for (const char* name : kDeleted)
    if (fs::exists(dir / name)) problems.push_back(fmt::format("{} was kept", name));
  for (const char* name : kKept)
    if (!fs::exists(dir / name)) problems.push_back(fmt::format("{} was deleted", name));
  return problems;
}

TEST_F(Log, RetentionDeletesDatedFilesBeforeTheCutoff) {
  set_zone("UTC0");
  fs::path dir = sandbox().root() / "logs";
  make_fixture(dir);
  run_log_retention(dir, utc(2026, 3, 15, 12, 0, 0));
  for (const std::string& p : fixture_problems(dir)) ADD_FAILURE() << p;
  run_log_retention(sandbox().root() / "missing", utc(2026, 3, 15, 12, 0, 0));  // silent
}

TEST_F(Log, RetentionRunsOnceAtTheFirstWriteOfAProcess) {
  test::expect_in_fresh_process([] {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ScopedFakeClock clock(utc(2026, 3, 15, 12, 0, 0));
    fs::path dir = log_dir();
    make_fixture(dir);
    write_log_line("INFO", "s", "f", "first");
    std::vector<std::string> problems = fixture_problems(dir);
    // Past midnight, a second write deletes nothing.
    write_file(dir / "mossling-2026-03-01.log", "now old\n");
    clock.advance(hours{24});
    write_log_line("INFO", "s", "f", "second");
    if (!fs::exists(dir / "mossling-2026-03-01.log")) problems.push_back("second pass ran");
    return problems;
  });
}

}  // namespace
}  // namespace mossling
