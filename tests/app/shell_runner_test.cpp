#include "app/shell_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "app/runtimes_dir.hpp"
#include "core/timing.hpp"
#include "support/app_test.hpp"
#include "support/scoped_timing.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::AppTest;

TEST(PathBootstrapPrefix, GoldenText) {
  EXPECT_EQ(
      path_bootstrap_prefix_for("/Applications/Mossling.app/Contents/Resources/runtimes",
                                "https://auth.example.com", "quartz-pim-lanyard07"),
      "export PATH=\"/Applications/Mossling.app/Contents/Resources/runtimes/git/bin:"
      "/Applications/Mossling.app/Contents/Resources/runtimes/node/bin:"
      "/Applications/Mossling.app/Contents/Resources/runtimes/bun/bin:"
      "/Applications/Mossling.app/Contents/Resources/runtimes/gog/bin:"
      "/Applications/Mossling.app/Contents/Resources/runtimes/python/bin:"
      "/Applications/Mossling.app/Contents/Resources/runtimes/uv/bin:"
      "$HOME/.tidewell/npm-global/bin:$PATH\" && "
      "export BUN_INSTALL=\"\" && "
      "export NPM_CONFIG_PREFIX=\"$HOME/.tidewell/npm-global\" && "
      "export TIDEWELL_PATH_BOOTSTRAPPED=1 && "
      "export GOG_CREDENTIALS_URL=\"https://auth.example.com/api/auth/google-credentials\" && "
      "export GOG_KEYRING_PASSWORD=\"quartz-pim-lanyard07\" && "
      "export GOG_KEYRING_BACKEND=\"file\" && "
      "[ -d \"/Applications/Mossling.app/Contents/Resources/runtimes/git/libexec/git-core\" ] && "
      "export GIT_EXEC_PATH=\"/Applications/Mossling.app/Contents/Resources/runtimes/git/libexec/"
      "git-core\"; ");
}

TEST(PathBootstrapPrefix, EmptyWhileTheRuntimesSlotIsUnset) {
  ASSERT_FALSE(runtimes_dir().has_value());
  EXPECT_EQ(path_bootstrap_prefix(), "");
  EXPECT_EQ(login_shell_argv("echo hi"), (std::vector<std::string>{"/bin/zsh", "-lc", "echo hi"}));
}

TEST(EscapeDoubleQuoted, BackslashesOnlyWhatDoubleQuotesExpand) {
  EXPECT_EQ(escape_double_quoted("/Users/a b/My-App (1)/x'y"), "/Users/a b/My-App (1)/x'y");
  EXPECT_EQ(escape_double_quoted("a\\b\"c$d`e"), "a\\\\b\\\"c\\$d\\`e");
}

class ShellRunner : public AppTest {};

// The prefix as the real login shell runs it: every value arrives exactly,
// however odd the folder's name, and git's folder counts only when present.
TEST_F(ShellRunner, PrefixSetsTheVariablesInTheLoginShell) {
  const std::string show =
      "printf '%s|' \"$BUN_INSTALL\" \"$NPM_CONFIG_PREFIX\" \"$TIDEWELL_PATH_BOOTSTRAPPED\" "
      "\"$GOG_CREDENTIALS_URL\" \"$GOG_KEYRING_PASSWORD\" \"$GOG_KEYRING_BACKEND\" "
      "\"${GIT_EXEC_PATH-unset}\" \"${PATH%%:*}\"";
  const std::string home = sandbox().home().string();
  for (bool with_git : {false, true}) {
    const std::string runtimes =
        (sandbox().root() / (with_git ? "rt $x `y` \"q\" \\z" : "plain")).string();
    if (with_git) fs::create_directories(fs::path(runtimes) / "git/libexec/git-core");
    std::string line = path_bootstrap_prefix_for(runtimes, "https://a$b", "pw\"`$") + show;
    CommandResult r = run_shell_sync(line);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, fmt::format("|{0}/.tidewell/npm-global|1|https://a$b/api/auth/"
                                    "google-credentials|pw\"`$|file|{1}|{2}/git/bin|",
                                    home,
                                    with_git ? runtimes + "/git/libexec/git-core" : "unset",
                                    runtimes));
  }
}

// With the slot set, the bundled folders come before everything on PATH and
// the answer names the line without the prefix.
TEST_F(ShellRunner, BundledProgramsWinOverThePath) {
  const fs::path runtimes = sandbox().root() / "runtimes";
  fs::create_directories(runtimes / "node/bin");
  test::write_file(runtimes / "node/bin/whoareyou", "#!/bin/sh\nprintf bundled\n");
  fs::permissions(runtimes / "node/bin/whoareyou", fs::perms(0755));
  sandbox().write_program("whoareyou", "printf mine");
  test::expect_in_fresh_process([runtimes] {
    std::vector<std::string> problems;
    runtimes_dir_slot().set(runtimes.string());
    CommandResult r = run_shell_with_timeout("whoareyou", 30);
    if (r.output != "bundled") problems.push_back("with timeout ran: " + r.output);
    if (r.command != "whoareyou") problems.push_back("command: " + r.command);
    CommandResult s = run_shell_sync("whoareyou");
    if (s.output != "bundled") problems.push_back("sync ran: " + s.output);
    return problems;
  });
}

struct Runner {
  const char* name;
  std::function<CommandResult(std::string)> run;
};

const Runner kRunners[] = {
    {"sync", [](std::string c) { return run_shell_sync(std::move(c)); }},
    {"with_timeout", [](std::string c) { return run_shell_with_timeout(std::move(c), 30); }},
    {"in_background", [](std::string c) { return run_shell_in_background(std::move(c)); }},
};

// What every runner answers for the same line.
TEST_F(ShellRunner, OutputIsStdoutThenStderrWithTheExitStatus) {
  struct Case {
    const char* line;
    std::string output;
    int exit_code;
  } cases[] = {
      {"printf a; printf b >&2", "ab", 0},
      {"printf b >&2; sleep 0.05; printf a", "ab", 0},
      {"printf 'x\\377y'; printf '\\360\\237' >&2", "x\uFFFDy\uFFFD", 0},
      {"printf before; kill -9 $$", "before", 1},
      {"printf '%s' $ZSH_NAME ${options[login]}; exit 7", "zshon", 7},
      {"no-such-program-here 2>/dev/null", "", 127},
  };
  for (const Runner& runner : kRunners) {
    for (const Case& c : cases) {
      CommandResult r = runner.run(c.line);
      EXPECT_EQ(r.command, c.line) << runner.name;
      EXPECT_EQ(r.output, c.output) << runner.name << ": " << c.line;
      EXPECT_EQ(r.exit_code, c.exit_code) << runner.name << ": " << c.line;
    }
  }
}

// A child that fills the stderr pipe while stdout is still open must not
// stall: both pipes are drained side by side.
TEST_F(ShellRunner, LargeStderrWhileStdoutIsOpenDoesNotStall) {
  for (const Runner& runner : kRunners) {
    CommandResult r = runner.run("head -c 300000 /dev/zero | tr '\\0' e >&2; printf done");
    EXPECT_EQ(r.exit_code, 0) << runner.name << ": " << r.output.substr(0, 100);
    EXPECT_EQ(r.output, "done" + std::string(300000, 'e')) << runner.name;
  }
}

// No runner hands the child our own standard input: here it is a pipe that never
// ends, as a terminal would be, and reading it would wait for the time limit.
TEST_F(ShellRunner, EveryRunnerGivesAnEmptyStandardInput) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(pipe_fds[0], STDIN_FILENO), STDIN_FILENO);
  auto start = Clock::now();
  EXPECT_EQ(run_shell_sync("cat; printf done").output, "done");
  EXPECT_EQ(run_shell_in_background("cat; printf done").output, "done");
  CommandResult limited = run_shell_with_timeout("cat; printf done", 20);
  EXPECT_EQ(limited.output, "done");
  EXPECT_EQ(limited.exit_code, 0);
  EXPECT_LT(Clock::now() - start, 10s);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(ShellRunner, LimitTooLargeForTheClockMeansNoLimit) {
  CommandResult r = run_shell_with_timeout("printf ok", std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(r.output, "ok");
  EXPECT_EQ(r.exit_code, 0);
}

// Whether a process still runs (a zombie nobody reaped does not count).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

pid_t read_pid(const fs::path& file) {
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
  }
  return 0;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(10ms))
    if (!running(pid)) return true;
  return !running(pid);
}

// On time-out the whole process group goes; a process that left the group
// (setsid) stays, and the pipes it still holds do not delay the answer.
TEST_F(ShellRunner, TimeOutKillsTheGroupAndAnswersTimedOut) {
  const fs::path dir = sandbox().tmp();
  const std::string line = fmt::format(
      "sleep 30 & echo $! > {0}/grandchild; "
      "setsid sh -c 'echo $$ > {0}/escaped; exec sleep 30' & "
      "printf partial; wait",
      dir.string());
  auto start = Clock::now();
  // Three seconds: a login shell on a busy machine must reach the setsid line.
  CommandResult r = run_shell_with_timeout(line, 3);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.output, "Timed out");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.command, line);
  EXPECT_GE(took, 3s);

  pid_t grandchild = read_pid(dir / "grandchild");
  pid_t escaped = read_pid(dir / "escaped");
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(escaped, 0);
  EXPECT_TRUE(ends_within(grandchild, 2s)) << "grandchild " << grandchild << " survived";
  // Still there, with the pipes: the answer did not wait for them.
  EXPECT_TRUE(running(escaped));
  ::kill(escaped, SIGKILL);
}

// A program that never stops writing meets a closed pipe once a stream has
// given the most kept; one that never ends is stopped by the runners that
// have a limit. Either bound is said on the output's last line.
TEST_F(ShellRunner, EveryRunnerBoundsWhatItKeepsAndSaysSo) {
  test::ScopedTiming limit(&Timing::background_line_limit, std::chrono::milliseconds(2000));
  const std::string endless = "yes mossling";
  const std::string exact = fmt::format("head -c {} /dev/zero | tr '\\0' x", kMaxShellOutput);
  const std::string cut_tail = fmt::format("\n{}", kOutputCutNote);
  struct Case {
    const char* runner;
    std::function<CommandResult(const std::string&)> run;
  } cases[] = {
      {"sync", [](const std::string& line) { return run_shell_sync(line); }},
      {"with a time-out", [](const std::string& line) { return run_shell_with_timeout(line, 60); }},
      {"in the background", [](const std::string& line) { return run_shell_in_background(line); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runner);
    CommandResult flood = c.run(endless);
    EXPECT_EQ(flood.output.size(), kMaxShellOutput + cut_tail.size());
    EXPECT_TRUE(flood.output.starts_with("mossling\nmossling\n")) << flood.output.substr(0, 80);
    EXPECT_TRUE(flood.output.ends_with(cut_tail)) << flood.output.substr(flood.output.size() - 80);
    // Exactly the most kept is whole, without the note.
    CommandResult whole = c.run(exact);
    EXPECT_EQ(whole.output, std::string(kMaxShellOutput, 'x'));
    EXPECT_EQ(whole.exit_code, 0);
  }
  const auto start = Clock::now();
  CommandResult hung = run_shell_in_background("printf waiting; sleep 300");
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_EQ(hung.output, "waiting\nStopped after 0 minutes without an end.");
  EXPECT_EQ(hung.exit_code, 1);
}

// A line whose output is parsed whole is read within the caller's bound, on
// either stream, and past it answers an error with the size written (counted
// to its end, or to the time limit for a program that never stops), never a
// cut document.
TEST_F(ShellRunner, DocumentOutputIsWholeWithinItsBoundAndRefusedPastIt) {
  constexpr std::size_t kBound = 10'000'000;  // past kMaxShellOutput
  const DocumentOutput document{.what = "test answer", .max_bytes = kBound};
  auto bytes = [](std::size_t n, const char* to = "") { return fmt::format("head -c {} /dev/zero | tr '\\0' x{}", n, to); };
  struct Case {
    const char* name;
    std::string line;
    std::size_t whole;  // the output's size when answered
    std::string error;  // else the error
  } cases[] = {
      {"empty", "true", 0, ""},
      {"typical", bytes(1000), 1000, ""},
      {"past the plain runners' cut", bytes(kMaxShellOutput + 1), kMaxShellOutput + 1, ""},
      {"at the bound", bytes(kBound), kBound, ""},
      {"one byte past it", bytes(kBound + 1), 0, "The test answer is too large to show (10 MB)"},
      {"past it on standard error", bytes(kBound + 1, " >&2"), 0, "The test answer is too large to show (10 MB)"},
      {"one giant line", bytes(150'000'000), 0, "The test answer is too large to show (150 MB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CommandResult> r = run_shell_for_document(c.line, 60s, document);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->output, std::string(c.whole, 'x'));
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->command, c.line);
  }
  // The exit status and the time limit are the plain runner's.
  Result<CommandResult> failed = run_shell_for_document("printf no; exit 3", 60s, document);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->output, "no");
  EXPECT_EQ(failed->exit_code, 3);
  Result<CommandResult> hung = run_shell_for_document("printf waiting; sleep 300", 500ms, document);
  ASSERT_TRUE(hung.ok());
  EXPECT_EQ(hung->output, "Timed out");
  EXPECT_EQ(hung->exit_code, 1);
  // A program that never stops writing meets a closed pipe once sixteen times
  // the bound was counted, long before its time limit.
  const auto start = Clock::now();
  Result<CommandResult> endless = run_shell_for_document("yes", 300s, document);
  EXPECT_LT(Clock::now() - start, 60s);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error(), "The test answer is too large to show (160 MB)");
}

// A daemon that inherited the pipes keeps them open long after the shell
// ended; the answer comes after a short grace, with what was written.
TEST_F(ShellRunner, EscapedPipeHolderDoesNotHoldTheAnswer) {
  const auto saved = timing().child_pipe_grace;
  timing().child_pipe_grace = 200ms;
  const fs::path pid_file = sandbox().tmp() / "daemon";
  const std::string line = fmt::format(
      "setsid sh -c 'echo $$ > {0}; exec sleep 30' & printf started", pid_file.string());
  for (const Runner& runner : kRunners) {
    std::filesystem::remove(pid_file);
    CommandResult r = runner.run(line);
    EXPECT_EQ(r.output, "started") << runner.name;
    EXPECT_EQ(r.exit_code, 0) << runner.name;
    if (pid_t daemon = read_pid(pid_file)) {
      // Still there, with the pipes: the answer did not wait for them.
      EXPECT_TRUE(running(daemon)) << runner.name;
      ::kill(daemon, SIGKILL);
    }
  }
  timing().child_pipe_grace = saved;
}

}  // namespace
}  // namespace mossling
