// The start-up file is written in place with a private copy kept meanwhile:
// whenever a write is killed, the next edit finds the file whole.
#include "app/startup_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/shell_path.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class StartupFile : public test::AppTest {
 protected:
  fs::path rc() { return sandbox().home() / ".zshrc"; }
  fs::path copy() { return sandbox().home() / ".mossling" / std::string(kStartupCopyName); }
  void recover() {
    Result<StartupFileLock> lock = StartupFileLock::take(startup_file_place());
    ASSERT_TRUE(lock) << lock.error();
    Result<void> recovered = recover_startup_file(startup_file_place());
    ASSERT_TRUE(recovered) << recovered.error();
  }
};

// A write killed at any moment (before, during or after its copy, its
// bytes, its final cut) leaves the old text or the new one once the next
// edit has looked, never a part of either, and no copy behind.
TEST_F(StartupFile, KilledWritesLeaveTheFileWhole) {
  const std::string a = "# a\n" + std::string(3 << 19, 'a') + "\n";
  const std::string b = "# b\n" + std::string(1 << 20, 'b') + "\n";
  write_file(rc(), a);
  const StartupFilePlace place = startup_file_place();
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) {
        (void)write_startup_file(place, rc().string(), a, b, StartupWrite::replace);
        (void)write_startup_file(place, rc().string(), b, a, StartupWrite::replace);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * (round % 9)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    recover();
    const std::string now = read_file(rc());
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    EXPECT_FALSE(fs::exists(copy())) << "round " << round;
    if (now != a) write_file(rc(), a);  // the child's next write starts from a
  }
}

// A stopped write is finished only while the file is still exactly the cut
// one: the new text's head, then the rest of the old one. A file that was
// finished, never started, or edited, emptied or removed since is left alone;
// in the last three its text from before the write may exist nowhere else
// (another program appended to the cut file), so the record is kept aside.
TEST_F(StartupFile, OnlyTheCutFileIsFinished) {
  const std::string old_text = "mine\nold block\n";
  const std::string new_text = "mine\nthe new block, longer\n";
  const std::string short_text = "ours\n";
  const std::string cut = "mine\nthe" + old_text.substr(8);
  const struct {
    const char* what;
    std::string before, target;  // the copy's two texts
    std::optional<std::string> now;  // the file when the next edit comes; nullopt: gone
    std::optional<std::string> after;
    bool put_back = false;  // the copy of a write putting `before` back over a cut
  } cases[] = {
      {"cut over the old text", old_text, new_text, "mine\nthe" + old_text.substr(8), new_text},
      {"cut past the old text's end", old_text, new_text, new_text.substr(0, 20), new_text},
      {"cut before the shorter text's end", old_text, short_text, short_text + old_text.substr(5), short_text},
      {"cut in an append", old_text, old_text + "\n# >>> Mossling", old_text + "\n# >>>", old_text + "\n# >>> Mossling"},
      {"finished", old_text, new_text, new_text, new_text},
      {"not yet started", old_text, new_text, old_text, old_text},
      {"emptied by the user since", old_text, new_text, "", ""},
      {"shortened by the user since", old_text, new_text, "mine\nthe", "mine\nthe"},
      {"edited by the user since", old_text, new_text, "mine\nthe n\nexport A=1\n", "mine\nthe n\nexport A=1\n"},
      {"removed by the user since", old_text, new_text, std::nullopt, std::nullopt},
      {"put back, stopped before its first byte", cut, old_text, cut, old_text, true},
      {"put back, stopped in its bytes", cut, old_text, old_text.substr(0, 6) + cut.substr(6), old_text, true},
      {"put back, finished", cut, old_text, old_text, old_text, true},
      {"put back, edited by the user since", cut, old_text, "mine\n", "mine\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(rc());
    if (c.now) write_file(rc(), *c.now);
    const std::string record = c.put_back ? startup_put_back_record(rc().string(), c.before, c.target)
                                          : startup_copy_record(rc().string(), c.before, c.target);
    write_file(copy(), record);
    recover();
    EXPECT_EQ(fs::exists(rc()) ? std::optional<std::string>(read_file(rc())) : std::nullopt, c.after);
    EXPECT_FALSE(fs::exists(copy()));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(copy().parent_path()))
      if (entry.path().filename().string().starts_with(std::string(kStartupCopyName) + ".kept-")) kept.push_back(entry.path());
    const bool changed_since = c.after == c.now && c.now != c.before && c.now != c.target;
    ASSERT_EQ(kept.size(), changed_since ? 1u : 0u);
    if (changed_since) {
      EXPECT_EQ(read_file(kept[0]), record);
      fs::remove(kept[0]);
    }
  }
}

// A stopped write that cannot be finished (the file made read-only since)
// keeps its copy and stops the next edit, which would otherwise work on the
// cut text; once the file may be written, the write is finished first.
TEST_F(StartupFile, AWriteThatCannotBeFinishedStopsTheNextEdit) {
  const std::string old_text = "mine\nold block\n";
  const std::string new_text = "mine\nthe new block, longer\n";
  const std::string cut = new_text.substr(0, 20);
  write_file(rc(), cut);
  fs::permissions(rc(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  write_file(copy(), startup_copy_record(rc().string(), old_text, new_text));
  const UserShellInfo zsh{"zsh", "/bin/zsh", "env_var", rc().string(), {}};

  ExportPathResult r = write_tidewell_alias_block("/opt/r", zsh);
  EXPECT_EQ(r.action, "error");
  EXPECT_EQ(r.error, "Failed to write " + rc().string() +
                         ": Permission denied (os error 13) (an earlier write of it was stopped half-way and cannot "
                         "be finished)");
  EXPECT_EQ(read_file(rc()), cut);
  EXPECT_TRUE(fs::exists(copy()));

  fs::permissions(rc(), fs::perms::owner_write, fs::perm_options::add);
  r = write_tidewell_alias_block("/opt/r", zsh);
  EXPECT_EQ(r.action, "inserted");
  EXPECT_TRUE(read_file(rc()).starts_with(new_text + "\n# >>> Mossling PATH >>>")) << read_file(rc());
  EXPECT_FALSE(fs::exists(copy()));
}

// A start-up file that is there but cannot be read (here: larger than is
// ever read of one) may be the cut one: its record stays and the edit stops.
TEST_F(StartupFile, ARecordIsKeptWhileItsFileCannotBeRead) {
  const std::string huge(kMaxStartupFileBytes + 1, '#');
  write_file(rc(), huge);
  write_file(copy(), startup_copy_record(rc().string(), "mine\n", "mine\nmore\n"));
  Result<StartupFileLock> lock = StartupFileLock::take(startup_file_place());
  ASSERT_TRUE(lock) << lock.error();
  Result<void> recovered = recover_startup_file(startup_file_place());
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(),
            "file is larger than 16777216 bytes (an earlier write of it was stopped half-way and cannot be finished)");
  EXPECT_TRUE(fs::exists(copy()));
  EXPECT_EQ(fs::file_size(rc()), huge.size());
}

}  // namespace
}  // namespace mossling
