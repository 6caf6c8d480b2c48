// Our folders in a place every local user may write: each name on the way is
// used only as a private folder of ours that is no link.
#include "core/shared_place.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/private_temp_dir.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// chown takes a bare number, so no account with this id has to exist.
constexpr uid_t kSomeoneElse = 65534;

// Each case starts from an emptied shared folder, arranges what lies there and asks twice. The
// call with false must leave the mode of `top` as it was; the call with true must give a private
// `logs` or the exact refusal.
TEST(SharedPlace, OnlyPrivateFoldersOfOursThatAreNoLinksAreUsed) {
  Result<PrivateTempDir> made = PrivateTempDir::create("shared-place-");
  ASSERT_TRUE(made) << made.error();
  // The pretended shared place lies inside a private folder, so it goes away with `made`.
  const fs::path shared = made->path() / "tmp";
  const struct {
    const char* what;
    std::function<bool(const fs::path& top, const fs::path& logs)> arrange;  // false: cannot be made here
    // With nullopt the folders must be accepted.
    std::optional<std::string> refused;  // {top} and {logs} stand for the two folders
  } cases[] = {
      {"nothing there yet", [](const fs::path&, const fs::path&) { return true; }, std::nullopt},
      {"ours, private",
       [](const fs::path& top, const fs::path& logs) {
         // The modes are set by chmod because those given at creation are cut by the umask.
         return fs::create_directories(logs) && ::chmod(top.c_str(), 0700) == 0 && ::chmod(logs.c_str(), 0700) == 0;
       },
       std::nullopt},
      // What an earlier version left: nobody else could put anything inside.
      {"ours, readable by others",
       [](const fs::path& top, const fs::path& logs) {
         // 0755 and 0750 let others read but not write, so the folders are accepted and later
         // found tightened to 0700.
         return fs::create_directories(logs) && ::chmod(top.c_str(), 0755) == 0 && ::chmod(logs.c_str(), 0750) == 0;
       },
       std::nullopt},
      {"ours, writable by others",
       [](const fs::path& top, const fs::path&) {
         // Differs from the accepted 0755 only in the write bit for others, so that bit alone
         // decides.
         return fs::create_directory(top) && ::chmod(top.c_str(), 0757) == 0;
       },
       "{top} is not a private folder of ours (open to other users)"},
      {"ours, writable by its group",
       [](const fs::path& top, const fs::path&) {
         return fs::create_directory(top) && ::chmod(top.c_str(), 0770) == 0;
       },
       "{top} is not a private folder of ours (open to other users)"},
      {"a link to a private folder of ours",
       [&](const fs::path& top, const fs::path&) {
         fs::create_directory(shared / "real");
         ::chmod((shared / "real").c_str(), 0700);
         // The target is private and ours, which leaves the link itself as the only ground for
         // refusal.
         fs::create_directory_symlink(shared / "real", top);
         return true;
       },
       "{top} is not a private folder of ours (a symbolic link)"},
      {"a file", [](const fs::path& top, const fs::path&) { return static_cast<bool>(std::ofstream(top) << "x"); },
       "{top} is not a private folder of ours (not a folder)"},
      {"someone else's",
       [](const fs::path& top, const fs::path&) {
         // Changing the owner needs root; for anyone else the first test already gives false,
         // nothing is made and the case is skipped.
         return ::geteuid() == 0 && fs::create_directory(top) && ::chmod(top.c_str(), 0700) == 0 &&
                ::chown(top.c_str(), kSomeoneElse, kSomeoneElse) == 0;
       },
       "{top} is not a private folder of ours (owned by another user)"},
      {"ours, its inner folder a link",
       [&](const fs::path& top, const fs::path& logs) {
         // `top` passes here, so the refusal shows that the inner name is checked as well and is
         // the one reported.
         fs::create_directory(top);
         ::chmod(top.c_str(), 0700);
         fs::create_directory_symlink(shared, logs);
         return true;
       },
       "{logs} is not a private folder of ours (a symbolic link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link left by the previous case without touching its target.
    fs::remove_all(shared);
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path top = shared / ".mossling";
    const fs::path logs = top / "logs";
    if (!c.arrange(top, logs)) {
      std::cout << "skipped: " << c.what << "\n";
      continue;
    }
    // symlink_status looks at the name itself and not through a link. A missing name gives "", so
    // a look that created the folder would also show as a change.
    const std::string before = fs::exists(fs::symlink_status(top))
                                   ? fmt::format("{:o}", static_cast<unsigned>(fs::symlink_status(top).permissions()))
                                   : "";
    Result<fs::path> looked = private_folder_in_shared_place(shared, {".mossling", "logs"}, false);
    const std::string after_look =
        fs::exists(fs::symlink_status(top))
            ? fmt::format("{:o}", static_cast<unsigned>(fs::symlink_status(top).permissions()))
            : "";
    EXPECT_EQ(after_look, before) << "a look changed the folder";
    Result<fs::path> used = private_folder_in_shared_place(shared, {".mossling", "logs"}, true);
    if (c.refused) {
      // The pattern is known only at run time, hence fmt::runtime; {top} becomes the path ending
      // in /.mossling.
      const std::string why =
          fmt::format(fmt::runtime(*c.refused), fmt::arg("top", top.string()), fmt::arg("logs", logs.string()));
      ASSERT_FALSE(used);
      EXPECT_EQ(used.error(), why);
      ASSERT_FALSE(looked);
      // Nothing of theirs is changed to make it fit.
      EXPECT_EQ(before, fmt::format("{:o}", static_cast<unsigned>(fs::symlink_status(top).permissions())));
    } else {
      ASSERT_TRUE(used) << used.error();
      EXPECT_EQ(*used, logs);
      struct stat st {};
      for (const fs::path& dir : {top, logs}) {
        // lstat does not follow links, so a link to a folder would fail the next check.
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the nine permission bits, so the modes 0755 and 0750 from above must both
        // have become 0700.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
      }
    }
  }
}

}  // namespace
}  // namespace mossling
