/*
 * Tests how skill folders are copied, cleaned of scaffolding and updated from the hub. The first
 * tests call the copy and the clean-up on small trees with links and a pipe, where following a
 * link would read or delete files outside the tree. The later ones set a hub copy beside an
 * installed copy, record the installed one as the application's, and run the update pass. They
 * show which skills the pass picks, what a failed dependency install leaves behind, and when such
 * an install may run unattended.
 */
#include "skills/skill_copy.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/managed_state.hpp"
#include "core/child_process.hpp"
#include "skills/skill_installs.hpp"
#include "folder_entries.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

using test::tree;

class SkillCopy : public test::AppTest {
 protected:
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }
  fs::path installed() { return sandbox().home() / ".tidewell" / "skills"; }

  // Makes the smallest skill folder. Empty `metadata` means that no metadata.json is written,
  // which the update pass treats differently from a file it cannot parse only in how it gets
  // there: both lead to an update.
  static void skill(const fs::path& dir, const std::string& metadata) {
    fs::create_directories(dir);
    test::write_file(dir / "SKILL.md", "---\nname: x\n---\n");
    if (!metadata.empty()) test::write_file(dir / "metadata.json", metadata);
  }
  HubUpdatePlaces places() {
    return {sandbox().home().string(), hub(), sandbox().home() / ".mossling" / ".skill-hub-previous", installed()};
  }
  // Records the installed copy of `name` as this application's.
  void record(const std::string& name, CopyOrigin origin = CopyOrigin::installed) {
    // The origin matters later: a copy recorded as `installed` may have its dependencies installed
    // unattended, an `adopted` one may not unless it is a default skill.
    record_skill_copy(sandbox().home().string(), installed() / name, name, origin);
  }
  static bool never_busy(std::string_view) { return false; }
  // The author is the same in each of these files, so two results differ by version and not by
  // author.
  static std::string versioned(const char* version) {
    return std::string(R"({"author":"mossling","version":")") + version + "\"}";
  }
};

TEST_F(SkillCopy, CopyLeavesOutExcludedNamesAtAnyDepthLinksAndSpecialFiles) {
  fs::path src = sandbox().root() / "src";
  test::write_file(src / "run.sh", "echo hi");
  fs::permissions(src / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  test::write_file(src / "docs" / "guide.md", "guide");
  test::write_file(src / "lib" / "tests" / "t.js", "t");
  test::write_file(src / "lib" / "code.js", "code");
  test::write_file(sandbox().root() / "secret.txt", "private");
  // Four links and one pipe follow, the five entries that must be left out and logged. The links
  // cover a target inside the tree, an absolute and a relative one outside it, and a loop.
  fs::create_symlink("lib/code.js", src / "inside-link");
  fs::create_symlink(sandbox().root() / "secret.txt", src / "outside-link");
  fs::create_symlink("../../secret.txt", src / "lib" / "sneaky");
  // Following this one would copy the tree into itself without end.
  fs::create_directory_symlink(sandbox().root(), src / "lib" / "loop");  // the copy's own parent
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);

  fs::path dst = sandbox().root() / "dst";
  // Excludes are compared with single names, not paths: `tests` takes out `lib/tests` one level
  // down, while `lib/code.js` matches nothing and the file is still copied.
  std::vector<std::string> excludes = {"tests", "docs", "lib/code.js"};
  ASSERT_TRUE(copy_dir_recursive(src, dst, excludes));

  EXPECT_EQ(tree(dst), (std::set<std::string>{"run.sh", "lib", "lib/code.js"}));
  // The execute bit has to survive the copy, or a copied script could not be started directly.
  EXPECT_NE(fs::status(dst / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(test::log_lines_containing("only files and folders are copied").size(), 5u);

  // A link in the destination is replaced, never written through.
  fs::remove_all(dst);
  // The second copy meets links where it wants to put a folder and a file. Writing through them
  // would fill `elsewhere` and overwrite secret.txt, so both are checked afterwards.
  fs::create_directories(dst);
  fs::create_directory_symlink(sandbox().root() / "elsewhere", dst / "lib");
  fs::create_symlink(sandbox().root() / "secret.txt", dst / "run.sh");
  fs::create_directories(sandbox().root() / "elsewhere");
  ASSERT_TRUE(copy_dir_recursive(src, dst, excludes));
  EXPECT_EQ(tree(dst), (std::set<std::string>{"run.sh", "lib", "lib/code.js"}));
  EXPECT_FALSE(fs::is_symlink(dst / "lib"));
  EXPECT_TRUE(fs::is_empty(sandbox().root() / "elsewhere"));
  EXPECT_EQ(test::read_file(sandbox().root() / "secret.txt"), "private");
}

TEST_F(SkillCopy, CopyIntoAFileFailsWithTheFolderItCouldNotMake) {
  fs::path src = sandbox().root() / "src";
  test::write_file(src / "a.txt", "a");
  // A regular file in the place of the parent makes creating the folder fail, and the error must
  // name the folder that was wanted rather than the file in the way.
  test::write_file(sandbox().root() / "blocker", "file where a folder must be");
  Result<void> r = copy_dir_recursive(src, sandbox().root() / "blocker" / "dst", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("mkdir " + (sandbox().root() / "blocker" / "dst").string() + ": "))
      << r.error();
}

TEST_F(SkillCopy, ScaffoldingRemovesLinksNotTheirTargets) {
  fs::path dir = sandbox().root() / "skill";
  fs::path elsewhere = sandbox().root() / "elsewhere";
  test::write_file(elsewhere / "keep.txt", "keep");
  test::write_file(dir / "install.sh", "");
  // `tests` is scaffolding by name but a link here. Deleting through it would take keep.txt along,
  // so the link itself has to be removed.
  fs::create_directory_symlink(elsewhere, dir / "tests");
  test::write_file(dir / "SKILL.md", "");
  remove_scaffolding(dir);
  EXPECT_EQ(tree(dir), (std::set<std::string>{"SKILL.md"}));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
}

// A skill is updated when the two versions differ, not when the hub's is higher: `older` goes from
// 2.0.0 back to 1.0.0. An installed copy with missing or unreadable metadata counts as different,
// while a hub copy without a version gives nothing to compare and is skipped. `memory` stays at
// 1.0.0 although the hub has 9.0.0, so its name alone keeps it out.
TEST_F(SkillCopy, VersionUpdatePassDecidesPerSkill) {
  struct Case {
    const char* name;
    std::string hub_metadata;
    std::string installed_metadata;  // "" = no metadata.json; "-" = not installed
    bool updated;
  } cases[] = {
      {"newer", versioned("1.10.0"), versioned("1.9.0"), true},
      {"older", versioned("1.0.0"), versioned("2.0.0"), true},
      {"same", versioned("1.0.0"), versioned("1.0.0"), false},
      {"unversioned", R"({"author":"mossling"})", versioned("1.0.0"), false},
      {"bare", versioned("1.0.0"), "", true},
      {"invalid", versioned("1.0.0"), "{not json", true},
      {"absent", versioned("1.0.0"), "-", false},
      {"memory", versioned("9.0.0"), versioned("1.0.0"), false},
      {"busy", versioned("2.0.0"), versioned("1.0.0"), false},
  };
  for (const Case& c : cases) {
    skill(hub() / c.name, c.hub_metadata);
    // These files tell a replacement from a merge: after an update new.txt must have arrived,
    // stale.txt must be gone, and the `tests` folder must have been left out.
    test::write_file(hub() / c.name / "new.txt", "new");
    test::write_file(hub() / c.name / "tests" / "t.sh", "");
    if (c.installed_metadata != "-") {
      skill(installed() / c.name, c.installed_metadata);
      test::write_file(installed() / c.name / "stale.txt", "gone after an update");
      record(c.name);
    }
  }
  std::vector<std::string> updated =
      update_skills_from_hub(places(), [](std::string_view name) { return name == "busy"; });
  std::set<std::string> got(updated.begin(), updated.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got.count(c.name) == 1, c.updated);
    if (!c.updated) continue;
    EXPECT_EQ(tree(installed() / c.name),
              (std::set<std::string>{"SKILL.md", "metadata.json", "new.txt"}));
  }
  // The pass updates what is there and never installs a skill that the user does not have.
  EXPECT_FALSE(fs::exists(installed() / "absent"));
}

// Removing metadata.json makes the copy look like one without a version, which the next pass
// always takes as different. If version 2.0.0 stayed there, the versions would match and the
// dependencies would never be retried.
TEST_F(SkillCopy, FailedDependencyInstallDropsTheInstalledVersionForARetry) {
  skill(hub() / "deps", versioned("2.0.0"));
  test::write_file(hub() / "deps" / "scripts" / "package.json", "{}");
  skill(installed() / "deps", versioned("1.0.0"));
  record("deps");
  sandbox().write_program("bun", "echo 'registry unreachable' >&2; exit 1");
  EXPECT_TRUE(update_skills_from_hub(places(), never_busy).empty());
  EXPECT_FALSE(fs::exists(installed() / "deps" / "metadata.json"));
  EXPECT_EQ(test::log_lines_containing(
                "failed to update deps: Dependency install failed for \"deps\": registry unreachable")
                .size(),
            1u);

  // The program now succeeds and leaves a folder in its working directory. Finding node_modules
  // under `scripts` shows that it was started beside package.json.
  sandbox().write_program("bun", "mkdir -p node_modules");
  EXPECT_EQ(update_skills_from_hub(places(), never_busy), std::vector<std::string>{"deps"});
  EXPECT_TRUE(fs::is_directory(installed() / "deps" / "scripts" / "node_modules"));
}

// Dependency installs run unattended only for the application's own list:
// the default skills and the copies it recorded installing. What the hub's
// metadata.json says about its author has no say; a skill whose install
// would not run is left as it was and not reported.
TEST_F(SkillCopy, UnattendedDependencyInstallsFollowTheApplicationsOwnList) {
  struct Case {
    const char* name;
    CopyOrigin origin;
    bool updated;
  } cases[] = {
      {"thirdparty", CopyOrigin::installed, true},   // the user installed it from the hub
      {"claims-ours", CopyOrigin::adopted, false},   // the hub says "mossling"
      {"reminders", CopyOrigin::adopted, true},      // a default skill
  };
  for (const Case& c : cases) {
    skill(hub() / c.name, R"({"author":"mossling","version":"2.0.0"})");
    test::write_file(hub() / c.name / "scripts" / "package.json", "{}");
    skill(installed() / c.name, versioned("1.0.0"));
    record(c.name, c.origin);
  }
  sandbox().write_recording_program("bun");
  std::vector<std::string> updated = update_skills_from_hub(places(), never_busy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(updated.begin(), updated.end(), c.name), c.updated ? 1 : 0);
    // package.json exists in the hub copy alone, so its presence tells whether the installed
    // folder was replaced.
    EXPECT_EQ(fs::exists(installed() / c.name / "scripts" / "package.json"), c.updated);
  }
  // Two calls for three skills: the refused one must not have started the program at all.
  EXPECT_EQ(sandbox().recorded_calls("bun").size(), 2u);
  EXPECT_EQ(test::log_lines_containing("claims-ours not updated — its dependency install runs unattended only "
                                       "for skills this application installed")
                .size(),
            1u);
}

// Both skills have a newer hub version and would be updated. The slot is filled by hand as if an
// install of `weather` were running, which must hold back that skill and no other.
TEST_F(SkillCopy, CommandSkipsTheSkillOfTheRunningInstall) {
  skill(hub() / "weather", versioned("2.0.0"));
  skill(hub() / "notes", versioned("2.0.0"));
  skill(installed() / "weather", versioned("1.0.0"));
  skill(installed() / "notes", versioned("1.0.0"));
  record("weather");
  record("notes");
  *app->state<SkillProcessHandle>().slot->lock() =
      SkillProcessHandle::Running{.install_id = 1, .skill_name = "weather"};
  test::CallOutcome out = call("check_and_update_skill_versions");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"(["notes"])");
  EXPECT_EQ(test::log_messages().back(),
            "check_and_update_skill_versions: updated 1 skills: [\"notes\"]");
}

}  // namespace
}  // namespace mossling
