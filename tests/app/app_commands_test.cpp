/*
 * Checks what the app reports about itself: the debug flag, the name of its folder, and whether it
 * runs from an installed place. Some tests go through call with a command name and compare the
 * answer, others call the underlying function with a table of inputs. The command tests set
 * process-wide state first, namely environment variables and the working directory, because the
 * commands read it when called.
 */
#include <unistd.h>

#include <fmt/format.h>

#include "app/app_commands.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::AppTest;
using test::write_file;

class AppCommands : public AppTest {};

// Only the exact texts "1" and "true" switch debug mode on; other spellings, an empty value and an
// unset variable all mean off.
TEST_F(AppCommands, IsDebugModeFollowsMosslingDebugExactly) {
  struct Case {
    const char* value;  // nullptr: unset
    bool expected;
  };
  const Case cases[] = {{"1", true},    {"true", true}, {"True", false}, {"TRUE", false},
                        {"yes", false}, {"2", false},   {"", false},     {nullptr, false}};
  for (const Case& c : cases) {
    // The last argument overwrites the value left by the previous row; without it every later
    // value would be ignored.
    if (c.value) ::setenv("MOSSLING_DEBUG", c.value, 1);
    else ::unsetenv("MOSSLING_DEBUG");
    EXPECT_EQ(call("is_debug_mode").value, c.expected) << (c.value ? c.value : "(unset)");
  }
}

// The variable alone would give true, so this shows that a missing HOME overrides it.
TEST_F(AppCommands, IsDebugModeIsFalseWithoutHome) {
  ::setenv("MOSSLING_DEBUG", "1", 1);
  ::unsetenv("HOME");
  EXPECT_EQ(call("is_debug_mode").text, "false");
}

// A last component of src-shell gives way to its parent's name, so /Users/u/proj/src-shell yields
// proj. The same name higher up changes nothing, a path with no name left yields an empty text,
// and the invalid byte 0xFF comes back as U+FFFD.
TEST(AppDirName, NamesTheFolderOrTheProjectAroundTheSourceFolder) {
  struct Case {
    std::optional<fs::path> cwd;
    const char* expected;
  };
  const Case cases[] = {
      {fs::path("/Users/u/proj/src-shell"), "proj"},
      {fs::path("/Users/u/proj"), "proj"},
      {fs::path("/Users/u/src-shell/inner"), "inner"},
      {fs::path("/src-shell"), ""},
      {fs::path("/"), ""},
      {std::nullopt, ""},
      {fs::path("/home/u/caf\xff"), "caf\xef\xbf\xbd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app_dir_name(c.cwd), c.expected) << (c.cwd ? c.cwd->string() : "(none)");
  // The table writes src-shell out by hand, nine characters; this catches a constant whose length
  // no longer agrees.
  EXPECT_EQ(kDevSourceFolderName.size(), 9u);
}

TEST_F(AppCommands, GetAppDirNameUsesTheWorkingDirectory) {
  fs::path dev = sandbox().root() / "proj" / std::string(kDevSourceFolderName);
  fs::create_directories(dev);
  // Fatal on failure, since the command would otherwise report whatever folder the process was in.
  ASSERT_EQ(::chdir(dev.c_str()), 0);
  EXPECT_EQ(call("get_app_dir_name").value, "proj");
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(call("get_app_dir_name").value, "");
}

TEST_F(AppCommands, GetAppEnvironmentKeepsItsKeyOrder) {
  // Wherever this checkout lives: the rule itself is the table below.
  bool r = running_from_applications(fs::read_symlink("/proc/self/exe"), sandbox().home().string());
  // Compares the serialised text, not a parsed value, because parsing would hide a changed key
  // order. Doubled braces are literal ones for fmt, and {0} appears twice since both flags must
  // carry the same answer.
  EXPECT_EQ(call("get_app_environment").text,
            fmt::format(R"({{"isDev":false,"updatesEnabled":{0},"runningFromApplications":{0}}})", r));
}

class RunningFromApplications : public AppTest {
 protected:
  // Creates a real file, so that links and ".." on the way to it can be resolved on disk.
  fs::path make_exe(const fs::path& path) {
    write_file(path, "#!/bin/sh\n");
    return path;
  }
};

// Location is judged by whole path components after resolving: .localOld begins with the letters
// of .local yet does not count, and a link inside ~/Applications counts by its target. A path
// under /Applications that does not exist is still judged as written.
TEST_F(RunningFromApplications, CountsCanonicalPathsUnderApplicationsAndPrefixes) {
  const fs::path home = sandbox().home();
  const std::string h = home.string();
  fs::path elsewhere = make_exe(sandbox().root() / "elsewhere" / "mossling");
  fs::create_directories(home / "Applications");
  fs::create_symlink(elsewhere, home / "Applications" / "mossling-link");
  fs::path installed = make_exe(home / "Applications" / "Mossling" / "mossling");
  fs::path local = make_exe(home / ".local" / "bin" / "mossling");
  fs::path local_old = make_exe(home / ".localOld" / "bin" / "mossling");

  struct Case {
    const char* label;
    std::optional<fs::path> exe;
    std::optional<std::string> home;
    bool expected;
  };
  const Case cases[] = {
      {"no executable", std::nullopt, h, false},
      {"/Applications, missing file kept as is", fs::path("/Applications/Mossling.app/x"), h, true},
      {"/ApplicationsOld", fs::path("/ApplicationsOld/Mossling.app/x"), h, false},
      {"~/Applications", installed, h, true},
      {"link in ~/Applications to elsewhere", home / "Applications" / "mossling-link", h, false},
      {"~/.local", local, h, true},
      {"~/.localOld", local_old, h, false},
      {"~/.local without HOME", local, std::nullopt, false},
      {"/usr", fs::path("/usr/bin/env"), std::nullopt, true},
      {"/opt", fs::path("/opt/mossling/bin/mossling"), std::nullopt, true},
      {"relative parts resolved", home / ".local" / ".." / ".localOld" / "bin" / "mossling", h,
       false},
      {"elsewhere", elsewhere, h, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(running_from_applications(c.exe, c.home), c.expected) << c.label;
}

// The executable is given by its real path and HOME by a link to the same folder, so they match
// only if HOME is resolved too.
TEST_F(RunningFromApplications, HomeReachedThroughASymlinkStillCounts) {
  fs::path real_home = sandbox().root() / "real-home";
  fs::create_directories(real_home);
  fs::create_symlink(real_home, sandbox().root() / "home-link");
  fs::path exe = make_exe(real_home / ".local" / "bin" / "mossling");
  EXPECT_TRUE(running_from_applications(exe, (sandbox().root() / "home-link").string()));
}

}  // namespace
}  // namespace mossling
