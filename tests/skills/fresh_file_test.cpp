// Every writer of the skill code into a folder it fills (a skill copy, the
// unpacked snapshot) meets whatever stands at a destination without opening
// it.
#include "skills/fresh_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "skills/hub_archive.hpp"
#include "skills/skill_copy.hpp"
#include "snapshot_archive.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FreshFiles : public test::AppTest {
 protected:
  fs::path outside() { return sandbox().root() / "outside"; }
};

// A named pipe there would wait for a reader for ever, a link would carry
// the write elsewhere and a hard-linked file would change under its other
// name too: each is replaced by a new file, and nothing outside changes.
TEST_F(FreshFiles, WritersReplaceWhatStandsAtADestinationWithoutOpeningIt) {
  struct Writer {
    const char* what;
    // Writes notes.md holding "new" into the folder given.
    std::function<Result<void>(const fs::path&)> write;
  } writers[] = {
      {"the skill copy",
       [&](const fs::path& dst) {
         test::write_file(sandbox().root() / "src" / "notes.md", "new");
         return copy_dir_recursive(sandbox().root() / "src", dst, {});
       }},
      {"the snapshot unpacking",
       [&](const fs::path& dst) -> Result<void> {
         const fs::path archive = sandbox().root() / "snapshot.tar.gz";
         test::write_snapshot_archive(archive, {{"top/", test::ArchiveMember::Kind::folder},
                                                {"top/notes.md", test::ArchiveMember::Kind::file, "new"}});
         Result<HubArchiveContents> r =
             unpack_hub_archive(archive, dst, {1 << 20, 100, std::chrono::steady_clock::now() + 60s});
         if (!r) return Err(r.error());
         return {};
       }},
  };
  struct Obstacle {
    const char* what;
    std::function<void(const fs::path&)> place;
  } obstacles[] = {
      {"a named pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
      {"a link to a file outside", [&](const fs::path& at) { fs::create_symlink(outside() / "secret.txt", at); }},
      {"a hard link of a file outside",
       [&](const fs::path& at) { ASSERT_EQ(::link((outside() / "shared.txt").c_str(), at.c_str()), 0); }},
  };
  for (const Writer& writer : writers) {
    for (const Obstacle& obstacle : obstacles) {
      SCOPED_TRACE(std::string(writer.what) + " over " + obstacle.what);
      test::write_file(outside() / "secret.txt", "private");
      test::write_file(outside() / "shared.txt", "shared");
      const fs::path dst = sandbox().root() / "dst";
      fs::remove_all(dst);
      fs::create_directories(dst);
      obstacle.place(dst / "notes.md");
      std::optional<Result<void>> written =
          test::finish_within<Result<void>>(test::kSpecialFileAnswer, [&] { return writer.write(dst); });
      ASSERT_TRUE(written.has_value()) << "the writer waited on what stood there";
      ASSERT_TRUE(*written) << written->error();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dst / "notes.md")));
      EXPECT_EQ(test::read_file(dst / "notes.md"), "new");
      EXPECT_EQ(test::read_file(outside() / "secret.txt"), "private");
      EXPECT_EQ(test::read_file(outside() / "shared.txt"), "shared");
    }
  }
}

// A folder where a file must go is an error, never emptied to make room.
TEST_F(FreshFiles, AFolderAtTheDestinationIsAnError) {
  test::write_file(sandbox().root() / "dst" / "notes.md" / "mine.txt", "the user's");
  Result<UniqueFd> fd = create_fresh_file(sandbox().root() / "dst" / "notes.md", 0644);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error(), "Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(sandbox().root() / "dst" / "notes.md" / "mine.txt"), "the user's");
}

}  // namespace
}  // namespace mossling
