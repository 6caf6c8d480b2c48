/*
 * Tests the path from finding the user's shell to putting a marked block into its start-up file.
 * The first tests compare generated shell text only; the fixture tests then detect a shell from an
 * environment snapshot and edit real files inside the sandbox. An edit is judged by the result it
 * returns and by the bytes, mode and links left on disk, because a wrong edit would damage a file
 * the user wrote. The last test runs the written block in real shells.
 */
#include "app/shell_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/shared_place.hpp"
#include "support/app_test.hpp"
#include "support/lock_probe.hpp"
#include "support/ordinary_user.hpp"
#include "support/special_files.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::AppTest;
using test::read_file;
using test::write_file;

// The markers are spelled out here so that tests can build damaged files by hand. They must match
// the text the editing code searches for, or the malformed and orphan rows would hold only
// ordinary lines.
constexpr char kBegin[] = "# >>> Mossling PATH >>>";
constexpr char kEnd[] = "# <<< Mossling PATH <<<";

// A trailing slash or a final dot is passed over, so /bin/sh/. gives sh. A path with no usable
// last component, such as / or /bin/.., falls back to zsh.
TEST(ShellName, LastComponentOrZsh) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/bin/bash", "bash"}, {"/opt/homebrew/bin/fish", "fish"}, {"tcsh", "tcsh"},
               {"/usr/bin/zsh/", "zsh"}, {"/bin/sh/.", "sh"},    {"/", "zsh"},
               {"/bin/..", "zsh"},       {"", "zsh"}};
  for (const Case& c : cases) EXPECT_EQ(shell_name_of(c.path), c.name) << c.path;
}

// The bundled folders go ahead of the user's own PATH, and PYTHONHOME is removed for the one
// command only. An old alias is dropped first, since a shell that expands aliases would otherwise
// expand the name in the function definition itself. The trailing true keeps a missing alias from
// counting as a failure.
TEST(WrapperBody, PerShellFamilyWithABlankInThePath) {
  const std::string r = "/Apps/My App/runtimes";
  EXPECT_EQ(tidewell_wrapper_body("zsh", r),
            "unalias tidewell 2>/dev/null || true\n"
            "tidewell() { BUN_INSTALL=\"\" PATH=\"/Apps/My App/runtimes/node/bin:/Apps/My "
            "App/runtimes/bun/bin:/Apps/My App/runtimes/python/bin:/Apps/My App/runtimes/uv/bin:"
            "$PATH\" env -u PYTHONHOME \"/Apps/My App/runtimes/node/bin/tidewell\" \"$@\"; }");
  EXPECT_EQ(tidewell_wrapper_body("sh", r), tidewell_wrapper_body("zsh", r));
  EXPECT_EQ(tidewell_wrapper_body("fish", r),
            "functions -e tidewell 2>/dev/null; or true\n"
            "function tidewell\n"
            "    set -lx BUN_INSTALL \"\"\n"
            "    set -lx PATH \"/Apps/My App/runtimes/node/bin\" \"/Apps/My App/runtimes/bun/bin\" "
            "\"/Apps/My App/runtimes/python/bin\" \"/Apps/My App/runtimes/uv/bin\" $PATH\n"
            "    env -u PYTHONHOME \"/Apps/My App/runtimes/node/bin/tidewell\" $argv\n"
            "end");
  // The csh family has no functions, so the wrapper is an alias. Its parentheses start a subshell,
  // which keeps the setenv changes out of the user's session. Blanks are escaped with backslashes
  // here instead of being quoted, and the escaped history reference passes on the arguments.
  EXPECT_EQ(tidewell_wrapper_body("tcsh", r),
            "(unalias tidewell >& /dev/null) || true\n"
            "alias tidewell '(unsetenv PYTHONHOME; setenv BUN_INSTALL \"\"; setenv PATH "
            "/Apps/My\\ App/runtimes/node/bin:/Apps/My\\ App/runtimes/bun/bin:/Apps/My\\ "
            "App/runtimes/python/bin:/Apps/My\\ App/runtimes/uv/bin:${PATH}; exec /Apps/My\\ "
            "App/runtimes/node/bin/tidewell \\!*)'");
  EXPECT_EQ(tidewell_wrapper_body("csh", r), tidewell_wrapper_body("tcsh", r));
}

TEST(WrapperBody, DoubleQuotedPathsAreEscapedForTheirShell) {
  // A double quote, a dollar sign and a backtick are the characters that would end the quoted
  // string or start an expansion in bash. Each must come out with a backslash before it.
  const std::string r = "/a\"b$c`d";
  EXPECT_NE(tidewell_wrapper_body("bash", r).find("\"/a\\\"b\\$c\\`d/node/bin/tidewell\""),
            std::string::npos);
  // fish has no command substitution by backtick, so the backtick stays bare.
  EXPECT_NE(tidewell_wrapper_body("fish", r).find("\"/a\\\"b\\$c`d/node/bin/tidewell\""),
            std::string::npos);
}

// Every fixture test works below the sandbox's home, so the developer's real start-up files are
// not touched.
class ShellPath : public AppTest {
 protected:
  std::string home() { return sandbox().home().string(); }
  // Only the home is filled in; a test that needs a shell or a user sets it on the returned
  // snapshot.
  EnvSnapshot snapshot() {
    EnvSnapshot s;
    s.home = home();
    return s;
  }
  // Bypasses detection so that a test can put the start-up file anywhere. The wrapper text follows
  // the shell name and not the file name, which is why a .bashrc given here still gets the zsh
  // body.
  UserShellInfo zsh_at(const fs::path& rc) {
    UserShellInfo info;
    info.shell_name = "zsh";
    info.shell_path = "/bin/zsh";
    info.detection_method = "env_var";
    info.rc_file = rc.string();
    return info;
  }
};

// SHELL wins without dscl being started. Otherwise dscl is asked about the user, and its answer
// counts only when it is a full path: a bare bash leads to the fallback, while tabs and blanks
// around a path are trimmed. With no user there is nobody to ask about, so dscl is not run.
TEST_F(ShellPath, DetectionBySHELLThenDsclThenFallback) {
  struct Case {
    std::optional<std::string> shell, user;
    std::optional<std::string> dscl_output;  // nullopt: no dscl program at all
    std::string path, method;
    bool dscl_asked;
  } cases[] = {
      {"/opt/homebrew/bin/fish", "ann", "UserShell: /bin/bash\n", "/opt/homebrew/bin/fish",
       "env_var", false},
      {"", "ann", "UserShell: /bin/bash\n", "/bin/bash", "dscl", true},
      {std::nullopt, "ann", "UserShell:\t/usr/local/bin/fish \n\n", "/usr/local/bin/fish", "dscl",
       true},
      {std::nullopt, "ann", "UserShell: bash\n", "/bin/zsh", "fallback", true},
      {std::nullopt, "ann", "", "/bin/zsh", "fallback", true},
      {std::nullopt, "ann", std::nullopt, "/bin/zsh", "fallback", false},
      {std::nullopt, std::nullopt, "UserShell: /bin/bash\n", "/bin/zsh", "fallback", false},
  };
  for (const Case& c : cases) {
    // The call log and the program outlast a row, so both are removed. Otherwise the count below
    // would include earlier runs, and the row without dscl would still find one.
    fs::remove_all(sandbox().root() / "calls");
    fs::remove(sandbox().bin() / "dscl");
    // The fake dscl exits with status 3 even in the rows whose answer is accepted, so detection
    // goes by the output and not by the exit status.
    if (c.dscl_output) sandbox().write_recording_program("dscl", *c.dscl_output, 3);
    EnvSnapshot s = snapshot();
    s.shell = c.shell;
    s.user = c.user;
    UserShellInfo info = detect_user_shell(s);
    EXPECT_EQ(info.shell_path, c.path);
    EXPECT_EQ(info.detection_method, c.method);
    auto calls = sandbox().recorded_calls("dscl");
    EXPECT_EQ(calls.size(), c.dscl_asked ? 1u : 0u) << c.path;
    if (c.dscl_asked && calls.size() == 1) {
      EXPECT_EQ(calls[0], (std::vector<std::string>{".", "-read", "/Users/ann", "UserShell"}));
    }
  }
}

TEST_F(ShellPath, StartupFileIsTheFirstExistingCandidate) {
  EnvSnapshot s = snapshot();
  s.shell = "/bin/zsh";
  UserShellInfo none = detect_user_shell(s);
  // With no candidate on disk the first in the list is chosen, which is the file a later export
  // will create.
  EXPECT_EQ(none.rc_file, home() + "/.zshrc");
  write_file(sandbox().home() / ".zprofile", "");
  UserShellInfo info = detect_user_shell(s);
  // The list order is .zshrc, .zprofile, .zshenv. Only the second exists now, so it is taken
  // although .zshrc ranks higher.
  EXPECT_EQ(info.rc_file, home() + "/.zprofile");
  EXPECT_EQ(user_shell_info_json(info).dump(),
            fmt::format(R"({{"shellName":"zsh","shellPath":"/bin/zsh","detectionMethod":"env_var",)"
                        R"("rcFile":"{0}/.zprofile","rcCandidates":[{{"path":"{0}/.zshrc","exists":false}},)"
                        R"({{"path":"{0}/.zprofile","exists":true}},{{"path":"{0}/.zshenv","exists":false}}]}})",
                        home()));
  // Two detections have run by now, so the newest matching line is the one to compare.
  std::vector<json> logged = test::log_lines_containing("detect_user_shell:");
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back()["s"], "shell_path");
  EXPECT_EQ(logged.back()["l"], "INFO");
  EXPECT_EQ(logged.back()["m"], fmt::format("detect_user_shell: shell=zsh path=/bin/zsh "
                                            "method=env_var rc={}/.zprofile",
                                            home()));
  // The candidate list depends on the shell's name: bash has four entries, tcsh ends with .cshrc,
  // and a shell without a list of its own, here ksh, gets .profile.
  s.shell = "/bin/bash";
  EXPECT_EQ(detect_user_shell(s).rc_candidates.size(), 4u);
  s.shell = "/usr/bin/tcsh";
  EXPECT_EQ(detect_user_shell(s).rc_candidates.back().path, home() + "/.cshrc");
  s.shell = "/usr/bin/ksh";
  EXPECT_EQ(detect_user_shell(s).rc_file, home() + "/.profile");
}

// Without HOME, SHELL and USER are not looked at either.
TEST_F(ShellPath, CommandWithoutHomeUsesTmpAndTheFallback) {
  // dscl, SHELL and USER would each lead to a shell other than zsh, so the fallback answer shows
  // that none of them was used.
  sandbox().write_recording_program("dscl", "UserShell: /bin/bash");
  ::unsetenv("HOME");
  ::setenv("SHELL", "/usr/bin/fish", 1);
  ::setenv("USER", "ann", 1);
  test::CallOutcome out = call("detect_user_shell");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["shellPath"], "/bin/zsh");
  EXPECT_EQ(out.value["detectionMethod"], "fallback");
  EXPECT_EQ(out.value["rcCandidates"][0]["path"], "/tmp/.zshrc");
  EXPECT_EQ(out.value["rcCandidates"][2]["path"], "/tmp/.zshenv");
  EXPECT_TRUE(sandbox().recorded_calls("dscl").empty());
}

std::string block_for(const std::string& runtimes) {
  // Builds the expected block with the same functions the export relies on. Its wrapper text is
  // checked literally in the WrapperBody tests, so the file tests can concentrate on where the
  // block lands.
  return tidewell_alias_block(tidewell_wrapper_body("zsh", runtimes));
}

// One start-up file state per row: the action taken and the file afterwards.
TEST_F(ShellPath, BlockIsInsertedUpdatedRepairedOrLeftAlone) {
  const std::string runtimes = "/opt/mossling/runtimes";
  const std::string block = block_for(runtimes);
  const std::string old_block = block_for("/old/place/runtimes");
  // An inserted block is set off by one empty line, so a file holding export A=1 without a line
  // end first gets one. An update swaps only the text between a matching pair of markers and
  // leaves every other byte, even invalid UTF-8. A begin marker pairs with an end only if no other
  // begin comes between: in the orphan rows, pairing from the first begin would delete the user's
  // line old. A marker counts only when it fills its line.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::string action;
    std::string after;
    std::string logged;
  } cases[] = {
      {"missing", std::nullopt, "inserted", "\n" + block + "\n", "inserted block into"},
      {"empty", "", "inserted", "\n" + block + "\n", "inserted block into"},
      {"no final LF", "export A=1", "inserted", "export A=1\n\n" + block + "\n",
       "inserted block into"},
      {"final LF", "export A=1\n", "inserted", "export A=1\n\n" + block + "\n",
       "inserted block into"},
      {"current", "top\n\n" + block + "\nbottom\n", "already_current",
       "top\n\n" + block + "\nbottom\n", "already current in"},
      {"moved app", "top\n" + old_block + "\nbottom", "updated", "top\n" + block + "\nbottom",
       "updated existing block in"},
      {"odd bytes", "\xff\xfe\n" + old_block + "\n\xc3", "updated", "\xff\xfe\n" + block + "\n\xc3",
       "updated existing block in"},
      {"malformed", std::string("a\n") + kEnd + "\nmid\n" + kBegin + "\n \t\n", "repaired",
       "a\n\nmid\n\n" + block + "\n", "malformed markers in"},
      {"orphan begin", std::string("x\n") + kBegin + "\nold\n", "inserted",
       std::string("x\n") + kBegin + "\nold\n\n" + block + "\n", "inserted block into"},
      {"orphan then block", std::string("x\n") + kBegin + "\nold\n\n" + old_block + "\n", "updated",
       std::string("x\n") + kBegin + "\nold\n\n" + block + "\n", "updated existing block in"},
      {"orphan then current block", std::string("x\n") + kBegin + "\nold\n\n" + block + "\n", "already_current",
       std::string("x\n") + kBegin + "\nold\n\n" + block + "\n", "already current in"},
      {"marker words in a line", std::string("echo '") + kBegin + "'\nmore\n\n" + block + "\n", "already_current",
       std::string("echo '") + kBegin + "'\nmore\n\n" + block + "\n", "already current in"},
  };
  for (const Case& c : cases) {
    // Each row has a folder of its own, so rows cannot affect each other. In the missing row that
    // folder does not exist either, and the export has to create it.
    const fs::path rc = sandbox().home() / c.name / ".zshrc";
    if (c.before) write_file(rc, *c.before);
    ExportPathResult r = write_tidewell_alias_block(runtimes, zsh_at(rc));
    EXPECT_EQ(r.action, c.action) << c.name;
    EXPECT_TRUE(r.success) << c.name;
    EXPECT_EQ(r.error, std::nullopt) << c.name;
    EXPECT_EQ(r.rc_file, rc.string());
    EXPECT_EQ(r.export_line, tidewell_wrapper_body("zsh", runtimes));
    // In the malformed row the end marker comes before the begin marker. Both are taken out, the
    // trailing blanks are trimmed, and a new block follows mid after one empty line.
    EXPECT_EQ(read_file(rc), c.after) << c.name;
    EXPECT_FALSE(test::log_lines_containing(c.logged + " " + rc.string()).empty()) << c.name;
  }
}

TEST_F(ShellPath, SecondExportIsAlreadyCurrentAndChangesNothing) {
  const fs::path rc = sandbox().home() / ".bashrc";
  write_file(rc, "alias ll='ls -l'\n");
  EXPECT_EQ(write_tidewell_alias_block("/r", zsh_at(rc)).action, "inserted");
  const std::string once = read_file(rc);
  // Equal contents could also come from rewriting the same bytes; the unchanged time shows that
  // the file was not written at all.
  const auto mtime = fs::last_write_time(rc);
  EXPECT_EQ(write_tidewell_alias_block("/r", zsh_at(rc)).action, "already_current");
  EXPECT_EQ(read_file(rc), once);
  EXPECT_EQ(fs::last_write_time(rc), mtime);
}

// Two instances starting at once: the second waits for the first one's edit
// (the lock on ~/.mossling/shell-startup.lock) and finds the block current,
// never adding another. The user's home gets no lock file of ours.
TEST_F(ShellPath, BlockEditWaitsForAnotherProcessesLock) {
  const fs::path rc = sandbox().home() / ".zshrc";
  write_file(rc, "mine\n");
  fs::create_directories(sandbox().home() / ".mossling");
  ExportPathResult r;
  // The helper is given the path without the .lock ending. It holds that lock while the edit is
  // tried and reports whether the edit waited for it.
  EXPECT_TRUE(test::edit_waits_for_file_lock(sandbox().home() / ".mossling" / "shell-startup",
                                             [&] { r = write_tidewell_alias_block("/r", zsh_at(rc)); }));
  EXPECT_EQ(r.action, "inserted");
  // This call plays the second instance. It has to read the file after getting the lock, or it
  // would decide on old contents and add a second block.
  EXPECT_EQ(write_tidewell_alias_block("/r", zsh_at(rc)).action, "already_current");
  EXPECT_EQ(read_file(rc), "mine\n\n" + block_for("/r") + "\n");
  EXPECT_TRUE(fs::exists(sandbox().home() / ".mossling" / "shell-startup.lock"));
  for (const fs::directory_entry& e : fs::directory_iterator(sandbox().home()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".lock")) << e.path();
}

// A start-up file kept in a dotfiles folder under a second name (a hard
// link) stays one file: both names see the new block, nothing is split off.
TEST_F(ShellPath, AHardLinkedStartupFileStaysOneFile) {
  const fs::path kept = sandbox().root() / "dotfiles" / "zshrc";
  write_file(kept, "mine\n" + block_for("/old") + "\n");
  fs::permissions(kept, fs::perms(0640));
  const fs::path rc = sandbox().home() / ".zshrc";
  // Replacing the file by renaming a new one over it would cut this link: one name would keep the
  // old text and the link count would drop to 1. The update therefore has to write into the
  // existing file.
  fs::create_hard_link(kept, rc);
  EXPECT_EQ(write_tidewell_alias_block("/new", zsh_at(rc)).action, "updated");
  EXPECT_EQ(read_file(kept), "mine\n" + block_for("/new") + "\n");
  EXPECT_TRUE(fs::equivalent(kept, rc));
  EXPECT_EQ(fs::hard_link_count(rc), 2u);
  EXPECT_EQ(fs::status(rc).permissions(), fs::perms(0640));
  // Writing in place can leave a half-written file if it is interrupted, so a copy is kept
  // meanwhile and must be gone after success.
  EXPECT_FALSE(fs::exists(sandbox().home() / ".mossling" / "shell-startup-copy")) << "the copy outlived the write";
}

// A start-up file its owner may not write is refused by both ways of writing,
// as the system refuses an unwritable file; the mode bits decide, so the
// program running as root refuses it too.
TEST_F(ShellPath, AStartupFileWithoutItsOwnersWriteBitIsRefused) {
  // The wording tells the two ways of writing apart: replacing an existing block fails to write,
  // adding a first one fails to append. Mode 0464 lets the group write but not the owner, so
  // looking for just any write bit would wrongly accept it.
  const struct {
    const char* what;
    fs::perms mode;
    std::string before;
    const char* error;  // {} stands for the file
  } cases[] = {
      {"read-only, block to update", fs::perms(0444), "mine\n" + block_for("/old") + "\n",
       "Failed to write {}: Permission denied (os error 13)"},
      {"read-only, no block yet", fs::perms(0444), "mine\n",
       "Failed to append to {}: Permission denied (os error 13)"},
      {"writable by its group only", fs::perms(0464), "mine\n" + block_for("/old") + "\n",
       "Failed to write {}: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path rc = sandbox().home() / ".zshrc";
    // The previous row left the file without its owner's write bit, and an ordinary user could not
    // put the new contents in until it is back.
    if (fs::exists(rc)) fs::permissions(rc, fs::perms(0644));
    write_file(rc, c.before);
    fs::permissions(rc, c.mode);
    ExportPathResult r = write_tidewell_alias_block("/new", zsh_at(rc));
    EXPECT_EQ(r.action, "error");
    EXPECT_EQ(r.error, fmt::format(fmt::runtime(c.error), rc.string()));
    // A refusal must come before anything is written, and the mode must not be loosened to get the
    // write through.
    EXPECT_EQ(read_file(rc), c.before);
    EXPECT_EQ(fs::status(rc).permissions(), c.mode);
  }
}

// A start-up file its owner may write but not read may hold the block: the
// export refuses rather than append another at every start.
TEST_F(ShellPath, AStartupFileThatCannotBeReadGetsNoSecondBlock) {
  const fs::path rc = sandbox().home() / ".zshrc";
  const std::string before = "mine\n" + block_for("/old") + "\n";
  write_file(rc, before);
  fs::permissions(rc, fs::perms(0200));
  // Root can read a file whatever its mode, so the check needs an ordinary user to mean anything.
  // The outcome comes back as a number in which separate bits mark a wrong action and a wrong
  // message.
  EXPECT_EQ(test::run_as_ordinary_user(sandbox().root(), [&] {
              int problems = 0;
              // Two runs stand for two starts of the app, since the harm to prevent is one more
              // block at each start.
              for (int run = 0; run < 2; ++run) {
                ExportPathResult r = write_tidewell_alias_block("/new", zsh_at(rc));
                if (r.action != "error" || r.success) problems |= 4;
                if (r.error != fmt::format("Failed to write {}: Permission denied (os error 13)", rc.string()))
                  problems |= 8;
              }
              return problems;
            }),
            0);
  // Reading is allowed again only so that the test can compare the contents.
  fs::permissions(rc, fs::perms(0600));
  EXPECT_EQ(read_file(rc), before);
}

// Without HOME the start-up file lies in /tmp, where anyone may have put that
// name first: it is used only when it is ours and no link, and our copy's
// folder there only when it is a private folder of ours.
TEST_F(ShellPath, AStartupFileInASharedPlaceIsUsedOnlyWhenOurs) {
  const fs::path shared = sandbox().root() / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  // The folder is now open to all with the sticky bit set, like /tmp. The private folder for the
  // copy is made inside it.
  const Result<fs::path> ours = private_folder_in_shared_place(shared, {".mossling"}, true);
  ASSERT_TRUE(ours) << ours.error();
  const StartupFilePlace place{*ours, "", true};
  const fs::path rc = shared / ".zshrc";
  const fs::path mine = sandbox().home() / "mine";
  // Each row first arranges what lies at the start-up file's name, then exports with its own
  // place. The expected text is the action alone, or the action and the error joined by a blank,
  // so one comparison covers both. The last row's place carries a refusal reason, which must turn
  // up at the end of the error.
  const struct {
    const char* what;
    std::function<bool()> arrange;
    StartupFilePlace place;
    std::string outcome;  // "{}" stands for the file
  } cases[] = {
      {"nothing there yet", [] { return true; }, place, "inserted"},
      {"a file of ours", [&] { return static_cast<bool>(std::ofstream(rc) << "ours\n"); }, place, "inserted"},
      {"a link to a file of ours",
       [&] {
         write_file(mine, "private\n");
         fs::create_symlink(mine, rc);
         return true;
       },
       place, "error Failed to write {}: not a file of ours (a symbolic link)"},
      {"a second name of a file of ours",
       [&] {
         write_file(mine, "private\n");
         fs::create_hard_link(mine, rc);
         return true;
       },
       place, "error Failed to write {}: not a file of ours (a hard link)"},
      {"someone else's file",
       [&] {
         std::ofstream(rc) << "theirs\n";
         // Giving a file to another user needs root. Without it this returns false, and the loop
         // skips the row instead of failing it.
         return ::geteuid() == 0 && ::chown(rc.c_str(), 65534, 65534) == 0;
       },
       place, "error Failed to write {}: not a file of ours (owned by another user)"},
      {"no private folder of ours for the copy", [] { return true; },
       StartupFilePlace{shared / ".mossling", "refused for the test", true},
       "error Failed to append to {}: cannot keep a copy of it: refused for the test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing a symbolic link takes away the link and not its target, so the target has to be
    // removed separately before the next row makes its own.
    fs::remove(rc);
    fs::remove(mine);
    if (!c.arrange()) {
      std::cout << "skipped: " << c.what << "\n";
      continue;
    }
    // Both names are covered because a write through a link would change the file it leads to, not
    // the link.
    const std::string before = test::fingerprint(rc) + test::fingerprint(mine);
    ExportPathResult r = write_tidewell_alias_block("/r", zsh_at(rc), c.place);
    EXPECT_EQ(r.error ? fmt::format("{} {}", r.action, *r.error) : r.action,
              fmt::format(fmt::runtime(c.outcome), rc.string()));
    if (r.error) {
      EXPECT_EQ(test::fingerprint(rc) + test::fingerprint(mine), before) << "changed";
    }
  }
  // The place of this process without HOME.
  ::unsetenv("HOME");
  // Asked for without arguments, the place comes from the process environment, so HOME had to be
  // removed first.
  const StartupFilePlace tmp = startup_file_place();
  EXPECT_EQ(tmp.state_dir, fs::path("/tmp/.mossling"));
  EXPECT_TRUE(tmp.shared);
}

// A dotfile kept in a dotfiles repository stays a link to it; the real file
// is replaced whole and keeps its mode.
TEST_F(ShellPath, RewriteKeepsASymlinkedDotfileAndItsMode) {
  const fs::path real = sandbox().root() / "dotfiles" / "zshrc";
  write_file(real, "mine\n" + block_for("/old") + "\n");
  fs::permissions(real, fs::perms(0640));
  const fs::path rc = sandbox().home() / ".zshrc";
  // The relative target is resolved from the folder of the link. The export must follow it to the
  // real file, because renaming a new file over .zshrc would replace the link and leave the
  // repository's copy out of date.
  fs::create_symlink("../dotfiles/zshrc", rc);
  ExportPathResult r = write_tidewell_alias_block("/new", zsh_at(rc));
  EXPECT_EQ(r.action, "updated");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(rc)));
  EXPECT_EQ(read_file(real), "mine\n" + block_for("/new") + "\n");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  // The one entry is zshrc itself, so whatever the rewrite created beside it has been renamed or
  // removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
}

TEST_F(ShellPath, FishFolderIsCreated) {
  EnvSnapshot s = snapshot();
  s.shell = "/opt/homebrew/bin/fish";
  UserShellInfo info = detect_user_shell(s);
  // Fish has a single candidate two folders below the home. Neither folder exists yet, so the
  // export must create both before it can write.
  ASSERT_EQ(info.rc_candidates.size(), 1u);
  ExportPathResult r = write_tidewell_alias_block("/r", info);
  EXPECT_EQ(r.action, "inserted");
  EXPECT_EQ(read_file(sandbox().home() / ".config/fish/config.fish"),
            "\n" + tidewell_alias_block(tidewell_wrapper_body("fish", "/r")) + "\n");
}

// A start-up file over the most we read is left as it is, whether its block
// is in it or not (taken as empty, it got another block at every start).
TEST_F(ShellPath, FailuresComeBackAsErrorOutcomes) {
  write_file(sandbox().home() / "file", "");
  const fs::path dir_rc = sandbox().home() / "dir";
  fs::create_directories(dir_rc);
  const fs::path large_rc = sandbox().home() / "large" / ".zshrc";
  // The filler is sized so that the whole file is exactly one byte over the limit. The filler
  // takes the limit plus 1, less the block and two line ends, and those are then added back. The
  // block is current, so the refusal comes from the size alone.
  const std::string large = std::string(kMaxStartupFileBytes + 1 - block_for("/r").size() - 2, '#') + "\n" +
                            block_for("/r") + "\n";
  write_file(large_rc, large);
  struct Case {
    fs::path rc;
    std::string error_start;
  } cases[] = {
      {sandbox().home() / "file" / "sub" / ".zshrc",
       fmt::format("Failed to create parent dir {}/file/sub: ", home())},
      {dir_rc, fmt::format("Failed to append to {}: Is a directory (os error 21)", dir_rc.string())},
      {large_rc, fmt::format("Failed to write {}: file is larger than 16777216 bytes", large_rc.string())},
      {large_rc, fmt::format("Failed to write {}: file is larger than 16777216 bytes", large_rc.string())},
  };
  // The large file is tried twice because the second start must be refused like the first. Only
  // the start of a message is compared, as the system's own reason may follow it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc.string());
    ExportPathResult r = write_tidewell_alias_block("/r", zsh_at(c.rc));
    EXPECT_EQ(r.action, "error");
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->starts_with(c.error_start)) << *r.error;
    // An error result still names the file and carries the wrapper text, so a caller can show the
    // user what to add by hand.
    EXPECT_EQ(r.rc_file, c.rc.string());
    EXPECT_EQ(r.export_line, tidewell_wrapper_body("zsh", "/r"));
    auto logged = test::log_lines_containing("write_tidewell_alias_block: " + *r.error);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back()["l"], "ERROR");
  }
  // Compared with a plain == so that a failure does not print both 16 MiB strings.
  EXPECT_TRUE(read_file(large_rc) == large) << "the large start-up file was changed";
}

TEST_F(ShellPath, SkipsWithoutRuntimesOrForATranslocatedApp) {
  ::setenv("SHELL", "/bin/zsh", 1);
  // A missing runtimes folder is a skip that counts as unsuccessful and carries a reason, logged
  // as a warning.
  ExportPathResult unset = export_tidewell_path_for(std::nullopt);
  EXPECT_EQ(export_path_result_json(unset).dump(),
            R"({"rcFile":"","exportLine":"","action":"skipped","success":false,)"
            R"("error":"Runtimes directory not resolved"})");
  EXPECT_EQ(test::log_lines_containing("export_tidewell_path_sync: runtimes dir not resolved, "
                                       "skipping")[0]["l"],
            "WARN");

  // macOS runs a translocated app from a temporary path that does not last, so a block naming it
  // would soon point nowhere. Skipping is the right outcome here, which is why success is true and
  // there is no error.
  ExportPathResult moved = export_tidewell_path_for(
      "/private/var/folders/ab/T/AppTranslocation/1234/d/Mossling.app/Contents/Resources/runtimes");
  EXPECT_EQ(export_path_result_json(moved).dump(),
            R"({"rcFile":"","exportLine":"","action":"skipped","success":true,"error":null})");
  EXPECT_EQ(test::log_lines_containing("App Translocation temp dir")[0]["m"],
            "write_tidewell_alias_block: skipping — runtimes path is an App Translocation temp dir");
  // SHELL names zsh, so this is the file that either call would have created had it gone on to
  // write.
  EXPECT_FALSE(fs::exists(sandbox().home() / ".zshrc"));
}

TEST_F(ShellPath, ExportCommandAnswersTheResultAsJson) {
  // This test process never filled the runtimes slot.
  test::CallOutcome out = call("export_tidewell_path");
  // The command itself succeeds even though the export did not; the failure is told by the fields
  // of the JSON.
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.text, R"({"rcFile":"","exportLine":"","action":"skipped","success":false,)"
                      R"("error":"Runtimes directory not resolved"})");
}

// The block really defines a working `tidewell` in sh-like shells, for a
// runtimes folder with a blank and shell specials in its name.
TEST_F(ShellPath, WrapperRunsTheBundledGatewayCommand) {
  // Left unescaped, the dollar sign and the backticks would make the shell expand x and run y, and
  // the command's path would no longer be found.
  const fs::path runtimes = sandbox().root() / "My App $x `y`";
  write_file(runtimes / "node/bin/tidewell",
             "#!/bin/sh\nprintf '%s|%s|%s|' \"${PYTHONHOME-unset}\" \"$BUN_INSTALL\" "
             "\"${PATH%%:*}\"\nprintf '<%s>' \"$@\"\n");
  fs::permissions(runtimes / "node/bin/tidewell", fs::perms(0755));
  const fs::path rc = sandbox().home() / ".zshrc";
  ASSERT_EQ(write_tidewell_alias_block(runtimes.string(), zsh_at(rc)).action, "inserted");
  const std::string expected =
      fmt::format("unset||{}/node/bin|<a><b c>", runtimes.string());
  for (const char* shell : {"zsh -fc", "bash -c"}) {
    // The variables set before the call are ones the wrapper must undo: PYTHONHOME=/p has to be
    // reported as unset and the x in BUN_INSTALL has to vanish. The whole script is quoted once
    // for the outer shell, so that b c reaches the inner shell still in its own quotes. The -f
    // keeps zsh from reading the user's start-up files.
    CommandResult r = run_shell_sync(fmt::format(
        "{} {}", shell,
        single_quote(fmt::format(". {}; PYTHONHOME=/p BUN_INSTALL=x tidewell a 'b c'", rc.string()))));
    EXPECT_EQ(r.exit_code, 0) << shell << ": " << r.output;
    EXPECT_EQ(r.output, expected) << shell;
  }
}

}  // namespace
}  // namespace mossling
