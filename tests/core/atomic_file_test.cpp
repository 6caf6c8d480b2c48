#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/special_files.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every entry of the folder other than the file itself.
  std::vector<std::string> others(const fs::path& file) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != file) names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir_;
};

// Writers killed at any moment leave the old or the new content, never a copy of it
// that others may read, and no temporary file once the next write has run.
TEST_F(AtomicFile, KilledWritersLeaveNoReadableCopyAndNoLeftovers) {
  const fs::path file = dir_ / "startup.rc";
  const std::string old_content(1 << 20, 'o');
  const std::string new_content(1 << 20, 'n');
  ASSERT_TRUE(write_file_atomically(file, old_content, FinalLink::refuse).ok());
  ::chmod(file.c_str(), 0640);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) (void)write_file_atomically(file, new_content, FinalLink::refuse);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 + round % 7);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0) {
          EXPECT_EQ(st.st_mode & 0777, 0640u) << e.path().filename();
        }
      }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string now = read(file);
    EXPECT_TRUE(now == old_content || now == new_content);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  }
  ASSERT_TRUE(write_file_atomically(file, "last", FinalLink::refuse).ok());
  EXPECT_EQ(read(file), "last");
  EXPECT_EQ(others(file), std::vector<std::string>{});
}

TEST_F(AtomicFile, NewFileTakesTheModeLessTheUmask) {
  const mode_t saved = ::umask(027);
  const fs::path file = dir_ / "new";
  ASSERT_TRUE(write_file_atomically(file, "x", FinalLink::refuse, 0666).ok());
  ::umask(saved);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_EQ(read(file), "x");
}

// A file of secrets is 0600 afterwards whatever it was (new, loose, through a
// link), while an ordinary rewrite keeps the mode the file had.
TEST_F(AtomicFile, PrivateFilesEndUpOwnerOnly) {
  const fs::path loose = dir_ / "loose";
  std::ofstream(loose) << "old";
  fs::permissions(loose, fs::perms(0644));
  ASSERT_TRUE(write_file_atomically(loose, "kept", FinalLink::follow).ok());
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms(0644));
  ASSERT_TRUE(write_private_file_atomically(loose, "secret", FinalLink::refuse).ok());
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms(0600));
  EXPECT_EQ(read(loose), "secret");

  const mode_t saved = ::umask(0);
  ASSERT_TRUE(write_private_file_atomically(dir_ / "new", "n", FinalLink::refuse).ok());
  ::umask(saved);
  EXPECT_EQ(fs::status(dir_ / "new").permissions(), fs::perms(0600));

  fs::create_symlink("loose", dir_ / "link");
  fs::permissions(loose, fs::perms(0666));
  ASSERT_TRUE(write_private_file_atomically(dir_ / "link", "via link", FinalLink::follow).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms(0600));
  EXPECT_EQ(read(loose), "via link");
}

// A file the user made read-only is refused as a write into it would be,
// though the folder would let the rename replace it; through a link too. Run
// as an ordinary user, since for root every file is writable.
TEST_F(AtomicFile, AReadOnlyFileIsRefusedAndKept) {
  const fs::path file = dir_ / "config.json";
  std::ofstream(file) << "theirs";
  fs::create_symlink("config.json", dir_ / "link.json");
  fs::permissions(file, fs::perms(0444));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::chown(dir_.c_str(), 65534, 65534) != 0 || ::chown(file.c_str(), 65534, 65534) != 0 ||
                             ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    int problems = 0;
    for (const auto& [path, links] : {std::pair{file, FinalLink::refuse}, std::pair{dir_ / "link.json", FinalLink::follow}}) {
      Result<void> written = write_file_atomically(path, "ours", links);
      if (written.ok() || written.error() != "Permission denied (os error 13)") problems |= 4;
      if (write_private_file_atomically(path, "ours", links).ok()) problems |= 8;
    }
    ::_exit(problems);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(file), "theirs");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0444));
  EXPECT_EQ(others(file), std::vector<std::string>{"link.json"});
}

// Making a folder or file private takes away what others may do, never gives
// the owner back a right they took away: a read-only one stays read-only.
TEST_F(AtomicFile, MakingPrivateNeverAddsTheOwnersRights) {
  const struct {
    fs::perms before, after;
  } cases[] = {{fs::perms(0755), fs::perms(0700)}, {fs::perms(0750), fs::perms(0700)},
               {fs::perms(0555), fs::perms(0500)}, {fs::perms(0700), fs::perms(0700)}};
  for (const auto& c : cases) {
    const fs::path dir = dir_ / fmt::format("d{:o}", static_cast<unsigned>(c.before));
    const fs::path file = dir_ / fmt::format("f{:o}", static_cast<unsigned>(c.before));
    fs::create_directory(dir);
    std::ofstream(file) << "x";
    fs::permissions(dir, c.before);
    fs::permissions(file, c.before & fs::perms(0666));
    ASSERT_TRUE(make_private_folder(dir).ok());
    ASSERT_TRUE(make_private_file(file).ok());
    EXPECT_EQ(fs::status(dir).permissions(), c.after) << fmt::format("{:o}", static_cast<unsigned>(c.before));
    EXPECT_EQ(fs::status(file).permissions(), c.after & fs::perms(0666));
    fs::permissions(dir, fs::perms(0700));
  }
}

// What sits where the file belongs, or at the end of a link there, decides: a
// regular file or nothing is written, anything else is left exactly as it was.
// A link is followed only by writers that asked for it.
TEST_F(AtomicFile, OnlyRegularOrMissingFilesAreReplacedAndLinksOnlyWhereFollowed) {
  using test::Special;
  const Special kinds[] = {Special::named_pipe, Special::char_device, Special::folder, Special::socket,
                           Special::outside_file};
  for (FinalLink links : {FinalLink::follow, FinalLink::refuse}) {
    for (bool linked : {false, true}) {
      for (Special kind : kinds) {
        const std::string name =
            fmt::format("{}{} ({})", linked ? "a link to " : "", test::special_name(kind),
                        links == FinalLink::follow ? "following links" : "refusing links");
        SCOPED_TRACE(name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "state");
        const fs::path file = dir_ / "state" / "file.json";
        const fs::path thing = linked ? dir_ / "elsewhere" / "thing" : file;
        if (!test::make_special(thing, kind)) {
          std::cout << "skipped: cannot make " << name << "\n";
          continue;
        }
        if (linked) fs::create_symlink(thing, file);
        const std::string before = test::fingerprint(thing);
        Result<void> written = write_file_atomically(file, "new", links);
        const bool replaces = kind == Special::outside_file && (!linked || links == FinalLink::follow);
        if (replaces) {
          ASSERT_TRUE(written.ok()) << written.error();
          EXPECT_EQ(read(thing), "new");
          EXPECT_EQ(fs::is_symlink(file), linked);
        } else {
          ASSERT_FALSE(written.ok());
          EXPECT_EQ(written.error(), "not a regular file");
          EXPECT_EQ(test::fingerprint(thing), before);
          if (linked) {
            EXPECT_EQ(fs::read_symlink(file), thing);
          }
        }
        for (const auto& e : fs::directory_iterator(dir_ / "state")) {
          EXPECT_EQ(e.path(), file) << "left behind";
        }
      }
    }
  }
}

// A dangling link: followed, the file is created where it leads; refused, nothing is made.
TEST_F(AtomicFile, DanglingLinksAreCreatedThroughOnlyWhenFollowed) {
  const fs::path file = dir_ / "linked.json";
  const fs::path target = dir_ / "repo" / "real.json";
  fs::create_directories(target.parent_path());
  fs::create_symlink(target, file);
  Result<void> refused = write_file_atomically(file, "x", FinalLink::refuse);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not a regular file");
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(write_file_atomically(file, "x", FinalLink::follow).ok());
  EXPECT_EQ(read(target), "x");
  EXPECT_TRUE(fs::is_symlink(file));
}

}  // namespace
}  // namespace mossling
