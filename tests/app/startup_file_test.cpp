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
    recover_startup_file(startup_file_place());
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
// finished, never started, or edited, emptied or removed since is left alone.
TEST_F(StartupFile, OnlyTheCutFileIsFinished) {
  const std::string old_text = "mine\nold block\n";
  const std::string new_text = "mine\nthe new block, longer\n";
  const std::string short_text = "ours\n";
  const struct {
    const char* what;
    std::string before, target;  // the copy's two texts
    std::optional<std::string> now;  // the file when the next edit comes; nullopt: gone
    std::optional<std::string> after;
  } cases[] = {
      {"cut over the old text", old_text, new_text, "mine\nthe" + old_text.substr(8), new_text},
      {"cut past the old text's end", old_text, new_text, new_text.substr(0, 20), new_text},
      {"cut before the shorter text's end", old_text, short_text, short_text + old_text.substr(5), short_text},
      {"cut while a cut was finished", "mine\nthe" + old_text.substr(8), new_text, new_text.substr(0, 20), new_text},
      {"cut in an append", old_text, old_text + "\n# >>> Mossling", old_text + "\n# >>>", old_text + "\n# >>> Mossling"},
      {"finished", old_text, new_text, new_text, new_text},
      {"not yet started", old_text, new_text, old_text, old_text},
      {"emptied by the user since", old_text, new_text, "", ""},
      {"shortened by the user since", old_text, new_text, "mine\nthe", "mine\nthe"},
      {"edited by the user since", old_text, new_text, "mine\nthe n\nexport A=1\n", "mine\nthe n\nexport A=1\n"},
      {"removed by the user since", old_text, new_text, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(rc());
    if (c.now) write_file(rc(), *c.now);
    write_file(copy(), startup_copy_record(rc().string(), c.before, c.target));
    recover();
    EXPECT_EQ(fs::exists(rc()) ? std::optional<std::string>(read_file(rc())) : std::nullopt, c.after);
    EXPECT_FALSE(fs::exists(copy()));
  }
}

}  // namespace
}  // namespace mossling
