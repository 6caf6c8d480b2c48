/*
 * Drives the open_path and open_external_url commands through the app's command call, with a
 * script named xdg-open in the sandbox taking the place of the system's opener. A test that
 * reaches the opener installs the script first, calls the command, and compares the answer:
 * command text, output and exit code. Where arguments matter, it also reads the calls that the
 * recording script left behind. Those recordings add up over a test, so the checks look at the
 * last entry or at a change in the count. The two tests with a long-running handler shorten a
 * limit in Timing and kill the process they leave behind.
 */
#include "desktop/open_links.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/desktop_test_support.hpp"
#include "support/app_test.hpp"
#include "support/eventually.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_file;

class OpenLinksTest : public test::AppTest {
 protected:
  std::string home() { return sandbox().home().string(); }
  // One entry for each run of the opener, holding its arguments without the program name, so a run
  // with one path is a list of one string.
  std::vector<std::vector<std::string>> opener_calls() { return sandbox().recorded_calls("xdg-open"); }
  CommandResult answer(const test::CallOutcome& out) { return test::command_result_of(out); }
};

// Moves into a folder and back to the one it found, before the sandbox it
// moved into is removed.
class ScopedWorkingFolder {
 public:
  // The old folder is read in the initialiser, before the body changes it. Both calls throw on
  // failure, so a test never goes on in the wrong folder.
  explicit ScopedWorkingFolder(const fs::path& to) : saved_(fs::current_path()) { fs::current_path(to); }
  ~ScopedWorkingFolder() {
    // The overload with an error code keeps a failed return from throwing: destructors are
    // noexcept, and an exception here would end the whole test program.
    std::error_code ec;
    fs::current_path(saved_, ec);
  }
  // A copy would move the process back a second time, at a moment of its own.
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  fs::path saved_;
};

// The path reaches the opener as one argument, exactly as given after the
// home rule: nothing in it is interpreted by a shell, and a relative one
// starts with "./" so that the opener takes it for no option and no URL.
TEST_F(OpenLinksTest, OpenPathHandsTheOpenerThePathAsOneArgument) {
  sandbox().write_recording_program("xdg-open", "opened");
  // Only "~" alone or "~/" stands for the home folder, so "~bob/x" and "x~" are plain relative
  // names. The empty path stays empty and gets no "./". The path with a backslash and a quote
  // reaches the opener unchanged, while the command text, which is only for display, shows one
  // backslash more.
  const struct {
    std::string path;
    std::string argument;
    std::string command;
  } cases[] = {
      {"~", home(), "open \"" + home() + "\""},
      {"~/x~y", home() + "/x~y", "open \"" + home() + "/x~y\""},
      {"~bob/x", "./~bob/x", "open \"./~bob/x\""},
      {"x~", "./x~", "open \"./x~\""},
      {"/tmp/with blank.txt", "/tmp/with blank.txt", "open \"/tmp/with blank.txt\""},
      {"$(touch pwned)`touch pwned2`\\\"q", "./$(touch pwned)`touch pwned2`\\\"q",
       "open \"./$(touch pwned)`touch pwned2`\\\\\"q\""},
      {"-n.txt", "./-n.txt", "open \"./-n.txt\""},
      {"dir/notes.txt", "./dir/notes.txt", "open \"./dir/notes.txt\""},
      {"", "", "open \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Counting around the call proves exactly one run for each case. The size check is an ASSERT
    // because back() on an empty list is undefined.
    const std::size_t before = opener_calls().size();
    EXPECT_EQ(answer(call("open_path", {{"path", c.path}})), (CommandResult{c.command, "opened", 0}));
    auto calls = opener_calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), std::vector<std::string>{c.argument});
  }
}

// A file: URL is opened as the path it names, read the way the opener reads
// it: percent-decoded, without its query and fragment.
TEST_F(OpenLinksTest, OpenPathOpensTheFileAFileUrlNames) {
  sandbox().write_recording_program("xdg-open");
  write_file(sandbox().home() / "My Doc.txt", "text\n");
  write_file(sandbox().home() / "a:b.txt", "text\n");
  // The relative case a:b.txt names a file in the home folder, so the test has to run from there
  // for that name to exist.
  ScopedWorkingFolder in_home(sandbox().home());
  // The %23 and %3F case fixes the order of the steps: query and fragment are cut off first and
  // the escapes decoded after that. The other way round, the decoded "#" would start a fragment
  // and the name would end at "/tmp/".
  const struct {
    std::string path;
    std::string argument;
  } cases[] = {
      {"file://" + home() + "/My%20Doc.txt", home() + "/My Doc.txt"},
      {"file://" + home() + "/My%20Doc.txt?x=1#top", home() + "/My Doc.txt"},
      {"FILE://localhost" + home() + "/My%20Doc.txt", home() + "/My Doc.txt"},
      {"file:" + home() + "/My Doc.txt", home() + "/My Doc.txt"},
      {"file:///tmp/%23not-a-fragment%3F", "/tmp/#not-a-fragment?"},
      // A relative name that only looks like a URL: the opener gets it as a path.
      {"a:b.txt", "./a:b.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(answer(call("open_path", {{"path", c.path}})), (CommandResult{"open \"" + c.argument + "\"", "", 0}));
    EXPECT_EQ(opener_calls().back(), std::vector<std::string>{c.argument});
  }
}

// A refusal is an ordinary command result with exit code 1 and the reason as output, not a failed
// call. Paths are judged in their final form, after the home rule and after a file URL has been
// decoded.
TEST_F(OpenLinksTest, OpenPathRefusesWhatOpeningCouldRunAndStartsNothing) {
  sandbox().write_recording_program("xdg-open");
  // The tool has both a "#!" line and an execute bit. The script.txt below gets no execute bit
  // from this test and must be refused all the same.
  const fs::path tool = sandbox().home() / "tool";
  write_file(tool, "#!/bin/sh\n");
  fs::permissions(tool, fs::perms::owner_all);
  write_file(sandbox().home() / "run.desktop", "[Desktop Entry]\n");
  write_file(sandbox().home() / "evil.desktop", "[Desktop Entry]\nExec=tool\n");
  // The harmless name leads to a desktop entry, so the check has to follow the link. The message
  // still names the link, not its target.
  fs::create_symlink(sandbox().home() / "run.desktop", sandbox().home() / "notes.txt");
  // What the file is counts, not what it is called.
  write_file(sandbox().home() / "entry", "\xEF\xBB\xBF# made by hand\n\n  [Desktop Entry]\nExec=tool\n");
  write_file(sandbox().home() / "script.txt", "#!/usr/bin/env python3\nprint(1)\n");
  write_file(sandbox().home() / "old-entry", "# KDE 1\n[KDE Desktop Entry]\nExec=tool\n");
  // The explicit length keeps the NUL bytes: built from the bare literal, the string would end
  // after its third byte.
  write_file(sandbox().home() / "setup.txt", std::string("MZ\x90\0\x03\0\0\0", 8));
  const std::string url = "file://" + home();
  // Endings count in either case of letters (x.sh and X.SH), and also for names this test never
  // creates. A URL refused as runnable is reported as its decoded path: "/evil%2Edesktop" becomes
  // "/evil.desktop" under home. A URL refused for its form, its host or its scheme is quoted as it
  // was given. An escaped NUL, "a%00b", gets the same answer as a literal one.
  const struct {
    std::string path;
    std::string output;
  } cases[] = {
      {"a\nb", "Refused to open a path holding a line break or NUL character."},
      {"a\rb", "Refused to open a path holding a line break or NUL character."},
      {std::string("a\0b", 3), "Refused to open a path holding a line break or NUL character."},
      {tool.string(), "Refused to open " + tool.string() + ": opening it could run it."},
      {"~/run.desktop", "Refused to open " + home() + "/run.desktop: opening it could run it."},
      {"x.sh", "Refused to open x.sh: opening it could run it."},
      {"x.command", "Refused to open x.command: opening it could run it."},
      {"X.SH", "Refused to open X.SH: opening it could run it."},
      {"/Applications/Thing.app", "Refused to open /Applications/Thing.app: opening it could run it."},
      {"/Applications/Thing.app/", "Refused to open /Applications/Thing.app/: opening it could run it."},
      {"~/notes.txt", "Refused to open " + home() + "/notes.txt: opening it could run it."},
      {"~/entry", "Refused to open " + home() + "/entry: opening it could run it."},
      {"~/script.txt", "Refused to open " + home() + "/script.txt: opening it could run it."},
      {"~/old-entry", "Refused to open " + home() + "/old-entry: opening it could run it."},
      {"~/setup.txt", "Refused to open " + home() + "/setup.txt: opening it could run it."},
      {"x.kdelnk", "Refused to open x.kdelnk: opening it could run it."},
      // Run by the same compatibility layers and runtimes as the "MZ" programs.
      {"setup.msi", "Refused to open setup.msi: opening it could run it."},
      {"~/Desktop/Tool.LNK", "Refused to open " + home() + "/Desktop/Tool.LNK: opening it could run it."},
      {url + "/app.jar", "Refused to open " + home() + "/app.jar: opening it could run it."},
      {"start.bat", "Refused to open start.bat: opening it could run it."},
      {"Start.CMD", "Refused to open Start.CMD: opening it could run it."},
      {"~/settings.reg", "Refused to open " + home() + "/settings.reg: opening it could run it."},
      {"~/launch.jnlp", "Refused to open " + home() + "/launch.jnlp: opening it could run it."},
      {"~/Tool.AppImage", "Refused to open " + home() + "/Tool.AppImage: opening it could run it."},
      {url + "/evil.desktop?x=1", "Refused to open " + home() + "/evil.desktop: opening it could run it."},
      {url + "/evil.desktop#frag", "Refused to open " + home() + "/evil.desktop: opening it could run it."},
      {url + "/evil%2Edesktop", "Refused to open " + home() + "/evil.desktop: opening it could run it."},
      {url + "/tool", "Refused to open " + tool.string() + ": opening it could run it."},
      {"File://localhost" + tool.string(), "Refused to open " + tool.string() + ": opening it could run it."},
      {"file:" + tool.string(), "Refused to open " + tool.string() + ": opening it could run it."},
      {url + "/a%00b", "Refused to open a path holding a line break or NUL character."},
      {"file://other.example/share/x.txt",
       "Refused to open file://other.example/share/x.txt: it names a file on another machine."},
      {"file:x.txt", "Refused to open file:x.txt: a file URL needs an absolute path."},
      {"file:///a%zz", "Refused to open file:///a%zz: the URL has a broken % escape."},
      {"file:///a%2", "Refused to open file:///a%2: the URL has a broken % escape."},
      {"https://example.com", "Refused to open https://example.com: only files and folders are opened here."},
      {"mailto:a@b.c", "Refused to open mailto:a@b.c: only files and folders are opened here."},
      {"smb://host/share", "Refused to open smb://host/share: only files and folders are opened here."},
      {"x-handler+v1.0:run", "Refused to open x-handler+v1.0:run: only files and folders are opened here."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CommandResult result = answer(call("open_path", {{"path", c.path}}));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, c.output);
  }
  // One check after the loop covers all the cases, because the recordings add up. It has to come
  // before the two calls below, which do start the opener.
  EXPECT_TRUE(opener_calls().empty());
  // Folders have execute bits too, and are the most common thing opened.
  EXPECT_EQ(answer(call("open_path", {{"path", "~"}})).exit_code, 0);
  EXPECT_EQ(answer(call("open_path", {{"path", url}})).exit_code, 0);
}

TEST_F(OpenLinksTest, OpenPathPassesTheOpenersOutputAndStatusOn) {
  // The script writes to both streams, and the expected "outerr" shows that they come back as one
  // output, in the order written.
  sandbox().write_program("xdg-open", "printf out; printf err >&2; exit 4");
  EXPECT_EQ(answer(call("open_path", {{"path", "/nowhere"}})), (CommandResult{"open \"/nowhere\"", "outerr", 4}));
}

// Without a desktop environment the opener runs the viewer in the
// foreground: it must outlive our wait, in a session of its own, and still
// be able to write to its output afterwards.
TEST_F(OpenLinksTest, OpenPathLeavesTheHandlerRunningPastItsWait) {
  // The limit of 300 ms is shorter than the handler's 600 ms pause, so its second message is
  // written after the command has answered.
  test::ScopedTiming wait(&Timing::open_path_limit, std::chrono::milliseconds(300));
  const fs::path pid_file = sandbox().home() / "handler.pid";
  // The inner shell writes its own pid and later turns into "sleep 30" by exec, which keeps that
  // pid, so the pid file stays right throughout. If its output were a pipe with no reader left,
  // the late echo would end the shell by SIGPIPE before the exec.
  sandbox().write_program("xdg-open", fmt::format("echo starting viewer >&2\n"
                                                  "sh -c 'echo $$ > {}; sleep 0.6; echo later >&2; exec sleep 30'",
                                                  pid_file.string()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer(call("open_path", {{"path", "/x"}})), (CommandResult{"open \"/x\"", "starting viewer\n", 0}));
  // Five seconds is far above the 300 ms limit and far below the 30 s sleep, so a slow machine
  // passes but a command that waits for the handler does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const pid_t handler = test::read_pid_file(pid_file);
  // A pid of 0 must not get further: getsid(0) asks about the calling process, and kill with 0
  // signals the caller's whole group.
  ASSERT_GT(handler, 0);
  test::ScopedKill cleanup(handler);
  // Past its late write, the handler becomes the sleep: the write did not end it.
  EXPECT_TRUE(test::eventually([&] {
    // The kernel gives the name of the running program here, and it changes from the shell's to
    // "sleep" at the exec. The earlier "sleep 0.6" is a child with another pid and cannot be
    // mistaken for it.
    std::ifstream comm(fmt::format("/proc/{}/comm", handler));
    std::string name;
    return std::getline(comm, name) && name == "sleep";
  })) << "the handler was ended";
  EXPECT_TRUE(test::process_alive(handler)) << "the handler was ended";
  EXPECT_NE(::getsid(handler), ::getsid(0)) << "the handler shares our session";
}

TEST_F(OpenLinksTest, OpenPathWithoutHomeAnswersTheEnvironmentError) {
  ::unsetenv("HOME");
  // The home rule fails before there is a path to show, so the command field holds the bare
  // command name instead of an "open ..." text.
  EXPECT_EQ(answer(call("open_path", {{"path", "~"}})), (CommandResult{"open_path", "Env error: HOME not set", 1}));
}

TEST_F(OpenLinksTest, OpenExternalUrlOpensWebLinksOnlyAndAsReceived) {
  sandbox().write_recording_program("xdg-open");
  // The scheme is matched without regard to case, but the opener gets the URL with its capitals
  // untouched.
  for (const char* url : {"HTTPS://Example.com/A?b=1", "http://x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(answer(call("open_external_url", {{"url", url}})), (CommandResult{fmt::format("open {}", url), "", 0}));
    EXPECT_EQ(opener_calls().back(), std::vector<std::string>{url});
  }
  const std::size_t opened = opener_calls().size();
  // The scheme has to stand at the very start and be followed by two slashes, so a leading blank,
  // a leading "-" and "http:/x" all fail. The answer is a fixed text that does not repeat the
  // refused URL.
  for (const char* url : {"mailto:a@b.c", "file:///etc/passwd", "ftp://x", "http:/x", "", " http://x", "-http://x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(answer(call("open_external_url", {{"url", url}})),
              (CommandResult{"open <url>", "Only http/https URLs are allowed.", 1}));
  }
  EXPECT_EQ(opener_calls().size(), opened);
}

TEST_F(OpenLinksTest, OpenExternalUrlAnswersWhileTheBrowserStillRuns) {
  test::ScopedTiming wait(&Timing::open_external_url_limit, std::chrono::milliseconds(300));
  const fs::path pid_file = sandbox().home() / "browser.pid";
  // The exec lets the sleep take over the shell's pid, so the pid in the file is that of the
  // process still running after the answer.
  sandbox().write_program("xdg-open", fmt::format("echo $$ > {}; exec sleep 30", pid_file.string()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})), (CommandResult{"open https://a", "", 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const pid_t browser = test::read_pid_file(pid_file);
  ASSERT_GT(browser, 0);
  test::ScopedKill cleanup(browser);
  EXPECT_TRUE(test::process_alive(browser));
}

TEST_F(OpenLinksTest, OpenExternalUrlReportsStatusSignalAndStartFailure) {
  sandbox().write_program("xdg-open", "printf 'no browser'; exit 3");
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})),
            (CommandResult{"open https://a", "no browser", 3}));
  sandbox().write_program("xdg-open", "kill -TERM $$");
  // A process ended by a signal has no exit code of its own, and -1 is reported in its place.
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})).exit_code, -1);
  // Removing the script is not enough on a machine that has a real xdg-open, so the programs that
  // can be found are cut down to none as well. The start then fails with ENOENT, the error 2 in
  // the expected text.
  fs::remove(sandbox().bin() / "xdg-open");
  test::use_only_programs(sandbox(), {});
  EXPECT_EQ(answer(call("open_external_url", {{"url", "https://a"}})),
            (CommandResult{"open https://a", "Failed to open URL: No such file or directory (os error 2)", 1}));
}

}  // namespace
}  // namespace mossling
