/*
 * Runs two startup jobs against a sandboxed home: putting the tallyknot program from a runtimes
 * folder into `.tidewell/bin`, and clearing old runtime folders out of `.mossling`. A test lays
 * out files, runs the job, then reads back the disk, the captured stderr or the log. The install
 * is tested first through the function that returns a Result, then through the startup function,
 * which returns nothing to the tests and reports on stderr. Tests that depend on a folder being
 * read-only make the call as an ordinary user, because root is not held back by mode bits.
 */
#include "setup/startup_maintenance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell_path.hpp"
#include "support/app_test.hpp"
#include "support/ordinary_user.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class InstallTallyknot : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ::setenv("SHELL", "/bin/zsh", 1);
    runtimes = (sandbox().root() / "runtimes").string();
    source = fs::path(runtimes) / "tallyknot" / "tallyknot";
    dest = sandbox().home() / ".tidewell" / "bin" / "tallyknot";
  }
  // Puts a program in the bundle with mode 0700. That differs from the 0755 expected of the
  // installed file, so an install that merely carried the source's mode over would be noticed.
  void ship(const std::string& content) {
    write_file(source, content);
    fs::permissions(source, fs::perms(0700));
  }
  // Looks for the block's opening marker only; what stands inside the block is not checked here.
  bool has_path_block() {
    return read_file(sandbox().home() / ".zshrc").find(std::string(kPathBlockBegin)) !=
           std::string::npos;
  }
  std::string runtimes;
  fs::path source, dest;
};

TEST_F(InstallTallyknot, CopiesANewOrChangedProgramWithMode0755) {
  ship("#!/bin/sh\necho v2\n");
  // The older text has the same 18 bytes in length as the shipped one, so comparing sizes would
  // miss the change. The longer one is the shipped text plus one newline, 19 bytes, so comparing
  // only a prefix, or overwriting without truncating, would leave the wrong content.
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // nullopt: none yet
  } cases[] = {{"missing", std::nullopt}, {"older", "#!/bin/sh\necho v1\n"}, {"longer", "#!/bin/sh\necho v2\n\n"}};
  for (const Case& c : cases) {
    // Clears the result of the case before. Removing a path that does not exist is no error, so
    // the first round passes here too.
    fs::remove(dest);
    if (c.installed) {
      write_file(dest, *c.installed);
      // Starts from 0600 so that the 0755 expected below has to come from the install and not from
      // the file it replaces.
      fs::permissions(dest, fs::perms(0600));
    }
    ASSERT_TRUE(install_tallyknot_from_bundle(sandbox().home().string(), runtimes).ok()) << c.name;
    EXPECT_EQ(read_file(dest), "#!/bin/sh\necho v2\n") << c.name;
    EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755)) << c.name;
  }
}

// A destination the copy cannot replace (a folder with something in it) is answered
// with the copy's own failure text, for every user.
TEST_F(InstallTallyknot, DestinationThatIsAFolderFailsTheCopy) {
  ship("#!/bin/sh\n");
  write_file(dest / "inside", "x");
  Result<void> r = install_tallyknot_from_bundle(sandbox().home().string(), runtimes);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, since the text after the last colon is the system's reason.
  EXPECT_TRUE(r.error().starts_with(
      fmt::format("Failed to copy {} -> {}: ", source.string(), dest.string())))
      << r.error();
  EXPECT_TRUE(fs::is_directory(dest));
}

// A link or hard link to a file of the user's where the program goes: the
// link is replaced and their file kept, also when the folder cannot be
// written (then the copy fails and nothing changes).
TEST_F(InstallTallyknot, ALinkThereIsReplacedNeverWrittenThrough) {
  ship("#!/bin/sh\necho v2\n");
  const fs::path mine = sandbox().home() / "elsewhere" / "mine";
  for (bool writable : {true, false}) {
    for (bool hard : {false, true}) {
      SCOPED_TRACE(fmt::format("{} link, folder {}", hard ? "hard" : "symbolic", writable ? "writable" : "read-only"));
      // Each of the four rounds starts from an empty folder. remove_all deletes a link itself and
      // does not follow it, so the user's file is not touched by this cleaning.
      fs::remove_all(dest.parent_path());
      fs::create_directories(dest.parent_path());
      write_file(mine, "USERFILE");
      fs::permissions(mine, fs::perms(0644));
      if (hard) fs::create_hard_link(mine, dest);
      else fs::create_symlink(mine, dest);
      // The callback's number is the verdict: 0 when the install succeeded exactly if the folder
      // is writable, 3 otherwise. With a read-only folder the install must fail, so false == false
      // gives 0.
      EXPECT_EQ(test::run_as_ordinary_user(sandbox().root(), [&] {
                  if (!writable) fs::permissions(dest.parent_path(), fs::perms(0555));
                  const bool ok = install_tallyknot_from_bundle(sandbox().home().string(), runtimes).ok();
                  return ok == writable ? 0 : 3;
                }),
                0);
      // Gives write permission back, without which the next round's remove_all could not empty the
      // folder as an ordinary user.
      fs::permissions(dest.parent_path(), fs::perms(0755));
      EXPECT_EQ(read_file(mine), "USERFILE");
      // A chmod to 0755 that followed the link would show here even if the content had survived.
      EXPECT_EQ(fs::status(mine).permissions(), fs::perms(0644));
      // After a refused install the link is still in place, so these two checks hold only for the
      // writable folder.
      if (writable) {
        EXPECT_FALSE(fs::is_symlink(dest));
        EXPECT_EQ(read_file(dest), "#!/bin/sh\necho v2\n");
      }
      EXPECT_FALSE(fs::exists(dest.parent_path() / ".tallyknot.new"));
    }
  }
}

// Two starts at once each write a copy of their own: the program is there
// after both, whichever renamed last. A copy left by a start killed half-way
// goes at a later start; one that may be another start's stays.
TEST_F(InstallTallyknot, StartsAtOnceAndCopiesLeftBehind) {
  // 256 KiB keeps each copy busy long enough for the two starts to overlap, and a half-written
  // program would show in its size.
  ship(std::string(256 * 1024, 'v'));
  for (int round = 0; round < 40; ++round) {
    // With the program gone, both threads have something to copy in each round; an identical one
    // would be left alone and nothing would race.
    fs::remove(dest);
    std::vector<std::thread> starts;
    // Both threads may count a failure, hence the atomic. It is read after the joins.
    std::atomic<int> failed = 0;
    for (int i = 0; i < 2; ++i)
      starts.emplace_back([&] {
        if (!install_tallyknot_from_bundle(sandbox().home().string(), runtimes).ok()) ++failed;
      });
    for (std::thread& t : starts) t.join();
    ASSERT_EQ(failed, 0) << "round " << round;
    ASSERT_EQ(fs::file_size(dest), 256u * 1024u) << "round " << round;
  }
  const fs::path old_copy = dest.parent_path() / ".tallyknot.Ab12Cd";
  const fs::path new_copy = dest.parent_path() / ".tallyknot.Ef34Gh";
  write_file(old_copy, "half");
  write_file(new_copy, "half");
  // The two leftovers differ in age alone: this one is set back an hour and must go, the other was
  // written just now and must stay. The exact limit between them is not tested.
  fs::last_write_time(old_copy, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // New content makes this start a real copy, so the cleaning is tested next to an install that
  // replaces the program.
  ship("#!/bin/sh\necho v3\n");
  ASSERT_TRUE(install_tallyknot_from_bundle(sandbox().home().string(), runtimes).ok());
  EXPECT_FALSE(fs::exists(old_copy));
  EXPECT_TRUE(fs::exists(new_copy));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dest.parent_path())) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison. The
  // exact list also shows that the 40 rounds left no copies of their own.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tallyknot.Ef34Gh", "tallyknot"}));
}

// An unchanged program is left alone, with whatever mode the user gave it; a
// copy a killed start left goes all the same.
TEST_F(InstallTallyknot, IdenticalProgramIsLeftUntouched) {
  ship("same");
  write_file(dest, "same");
  // 0500 is neither the bundle's 0700 nor the install's 0755, so either one being applied would be
  // seen.
  fs::permissions(dest, fs::perms(0500));
  // Rewriting the same bytes would leave the content equal; the time of the last write gives it
  // away.
  const auto mtime = fs::last_write_time(dest);
  const fs::path left = dest.parent_path() / ".tallyknot.Ab12Cd";
  write_file(left, "half");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(install_tallyknot_from_bundle(sandbox().home().string(), runtimes).ok());
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0500));
  EXPECT_EQ(fs::last_write_time(dest), mtime);
  EXPECT_FALSE(fs::exists(left));
}

// Covers both ways of having nothing: no runtimes folder known, and a path under which no program
// was shipped. Neither may create even the outer `.tidewell` folder.
TEST_F(InstallTallyknot, NothingToCopyIsNoError) {
  EXPECT_TRUE(install_tallyknot_from_bundle(sandbox().home().string(), std::nullopt).ok());
  EXPECT_TRUE(install_tallyknot_from_bundle(sandbox().home().string(), runtimes).ok());
  EXPECT_FALSE(fs::exists(sandbox().home() / ".tidewell"));
}

// The thread: a missing program is silent and the PATH block still comes.
TEST_F(InstallTallyknot, StartupThreadWritesThePathBlockWithoutAProgram) {
  fs::create_directories(runtimes);
  test::StderrCapture err;
  install_tallyknot_at_startup_with(runtimes);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(has_path_block());
  EXPECT_FALSE(fs::exists(dest));
}

// A failed copy is reported and the PATH block is written all the same.
TEST_F(InstallTallyknot, StartupThreadReportsFailuresOnStderr) {
  ship("x");
  // A plain file in this place makes creating `bin` below it fail for root as well, so no ordinary
  // user is needed.
  write_file(sandbox().home() / ".tidewell", "a file where the folder belongs");
  test::StderrCapture err;
  install_tallyknot_at_startup_with(runtimes);
  const std::string text = err.text();
  const std::string expected_start = fmt::format(
      "install_tallyknot_from_bundle at startup: Cannot create {}/.tidewell/bin: ",
      sandbox().home().string());
  // The system's reason stands between the two compared ends, so the test does not depend on its
  // wording.
  EXPECT_TRUE(text.starts_with(expected_start)) << text;
  EXPECT_TRUE(text.ends_with(")\n")) << text;
  EXPECT_TRUE(has_path_block());
}

TEST_F(InstallTallyknot, StartupThreadMessagesWithoutHomeOrRuntimes) {
  {
    // This capture ends with its block, before the second one begins. The exact text shows that
    // the install step said nothing about the missing folder and that the PATH step reported it.
    test::StderrCapture err;
    install_tallyknot_at_startup_with(std::nullopt);
    EXPECT_EQ(err.text(), "export_tidewell_path_sync at startup: Runtimes directory not resolved\n");
  }
  // With a program ready to copy, its absence at the end can be put down to the missing HOME.
  ship("x");
  ::unsetenv("HOME");
  test::StderrCapture err;
  install_tallyknot_at_startup_with(runtimes);
  // One line is all that comes out: without HOME neither the install nor the PATH step adds a
  // message. `dest` was worked out in SetUp, so it can still be checked.
  EXPECT_EQ(err.text(), "Env::from_process at startup: HOME not set\n");
  EXPECT_FALSE(fs::exists(dest));
}

class RemoveLegacyRuntimes : public test::AppTest {};

TEST_F(RemoveLegacyRuntimes, RemovesOldFoldersAndLeftovers) {
  const fs::path app_home = sandbox().home() / ".mossling";
  const fs::path elsewhere = sandbox().root() / "elsewhere";
  write_file(elsewhere / "keep.txt", "keep");
  fs::create_directories(app_home);
  // A link under a runtime's name: the link has to go while the folder it points to keeps its
  // content.
  fs::create_directory_symlink(elsewhere, app_home / "bun");
  write_file(app_home / "node", "a file, not a runtime");
  write_file(app_home / "git" / "bin" / "git", "");
  // Leftover names go whatever they are: here a file, below a folder (`bun-old`) and a link
  // (`git-new`). A plain file called `node`, by contrast, stays.
  write_file(app_home / "node-old", "");
  write_file(app_home / "bun-old" / "bin" / "bun", "");
  write_file(app_home / ".runtimes-version", "3");
  fs::create_directory_symlink(elsewhere, app_home / "git-new");
  write_file(app_home / "logs" / "keep.log", "");

  remove_legacy_runtimes_at_startup(sandbox().home().string());

  // symlink_status looks at the link itself. A plain exists() follows it and would call a dangling
  // link gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(app_home / "bun")));
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "keep");
  EXPECT_EQ(read_file(app_home / "node"), "a file, not a runtime");
  for (const char* gone : {"git", "node-old", "bun-old", ".runtimes-version", "git-new"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_home / gone))) << gone;
  EXPECT_TRUE(fs::exists(app_home / "logs" / "keep.log"));

  std::vector<json> logged = test::log_lines_containing("init_runtimes_dir: removing legacy");
  // Two lines, for `bun` and then `git`: the kept `node` file and the leftovers are not announced
  // this way. The count is asserted first because the lines are indexed next.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["m"], "init_runtimes_dir: removing legacy " + (app_home / "bun").string());
  EXPECT_EQ(logged[1]["m"], "init_runtimes_dir: removing legacy " + (app_home / "git").string());
  EXPECT_EQ(logged[0]["s"], "runtimes");
  EXPECT_EQ(logged[0]["l"], "INFO");
}

// A folder that cannot be removed (a read-only folder in it, for an ordinary
// user) stays for the next start, and the log says it could not go.
TEST_F(RemoveLegacyRuntimes, AFolderThatCannotGoIsTold) {
  const fs::path node = sandbox().home() / ".mossling" / "node";
  write_file(node / "lib" / "ro" / "x.js", "");
  // Deleting a file needs write permission on its folder, so `x.js` cannot be removed from a 0555
  // folder and everything above it has to stay.
  fs::permissions(node / "lib" / "ro", fs::perms(0555));
  const int status = test::run_as_ordinary_user(sandbox().root(), [&] {
    remove_legacy_runtimes_at_startup(sandbox().home().string());
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(node / "lib" / "ro" / "x.js"));
  std::vector<json> told = test::log_lines_containing("init_runtimes_dir: could not remove legacy");
  ASSERT_EQ(told.size(), 1u);
  // The message names the runtime's top folder, not the inner one that refused, and ends with the
  // system's text and number for EACCES, 13.
  EXPECT_EQ(told[0]["m"], "init_runtimes_dir: could not remove legacy " + node.string() + ": Permission denied (os error 13)");
  EXPECT_EQ(told[0]["l"], "WARN");
}

TEST_F(RemoveLegacyRuntimes, WithoutHomeDoesNothing) {
  // Lays out a folder the job could have removed, so finding it afterwards means something.
  write_file(sandbox().home() / ".mossling" / "bun" / "x", "");
  remove_legacy_runtimes_at_startup(std::nullopt);
  EXPECT_TRUE(fs::exists(sandbox().home() / ".mossling" / "bun" / "x"));
}

}  // namespace
}  // namespace mossling
