/*
 * Checks where skill folders are looked for, when the hub counts as present, and which skill
 * folders the application may treat as its own. The tests build real files under a sandbox, call
 * the function, then compare both the result and what was logged. Log checks mostly read the
 * newest line or a line count, so the call under test has to be the last thing that logs before
 * them.
 */
#include "skills/skill_places.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "skills/skill_installs.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// hub() only builds the path and creates nothing, so a test that wants something there has to make
// it first.
class SkillPlaces : public test::AppTest {
 protected:
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }
};

TEST_F(SkillPlaces, FoldersLieUnderHomeWhateverTheStateDirSays) {
  ::setenv("TIDEWELL_STATE_DIR", "/elsewhere", 1);
  // The home is passed in as a literal, so /elsewhere would show up in these results if the state
  // variable were consulted.
  EXPECT_EQ(skill_hub_dir("/home/u"), fs::path("/home/u/.mossling/skill-hub"));
  EXPECT_EQ(installed_skills_base("/home/u"), fs::path("/home/u/.tidewell/skills"));
  EXPECT_EQ(test::log_messages().back(), "installed_skills_base: path=/home/u/.tidewell/skills");
}

TEST_F(SkillPlaces, ResolvesTheHubOnlyWhenItIsAFolder) {
  const char* kMissing =
      "Cannot locate skills/ directory — skill hub not synced yet. Try restarting the app.";
  Result<fs::path> missing = resolve_skills_dir();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kMissing);
  EXPECT_EQ(test::log_lines_containing("resolve_skills_dir: cannot locate skills/ directory "
                                       "(skill hub not synced?)")
                .at(0)["l"],
            "ERROR");

  // A regular file at the hub path exists but is no folder, so a bare existence check would
  // wrongly succeed here.
  test::write_file(hub(), "not a folder");
  ASSERT_FALSE(resolve_skills_dir());

  // The file has to go first: create_symlink throws when its link path is already taken.
  fs::remove(hub());
  fs::create_directories(sandbox().root() / "real-hub");
  fs::create_symlink(sandbox().root() / "real-hub", hub());
  Result<fs::path> linked = resolve_skills_dir();
  ASSERT_TRUE(linked) << linked.error();
  // The link is followed to decide that it is a folder, yet the path returned is the link itself,
  // not real-hub.
  EXPECT_EQ(*linked, hub());
  EXPECT_EQ(test::log_messages().back(), "resolve_skills_dir: resolved to skill hub=" +
                                             hub().string());
}

TEST_F(SkillPlaces, ResolveWithoutHomeNamesTheEnvironment) {
  ::unsetenv("HOME");
  Result<fs::path> r = resolve_skills_dir();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Env::from_process: HOME not set");
}

// A folder without an author is the application's only while its install
// record says the application put it there and it still holds what the
// record lists: the same rule as every other change to a skill folder.
TEST_F(SkillPlaces, ManagedSkillIsDecidedByTheAuthorOrTheInstallRecord) {
  const char* kRecorded =
      "is_mossling_managed_skill: no author field, treating as mossling-managed (this application recorded "
      "installing it)";
  const char* kUsers =
      "is_mossling_managed_skill: no author field and not a copy this application installed as it is now — "
      "treating it as the user's";
  // The name doubles as the folder name, so it must be unique or a row would inherit another row's
  // files.
  struct Case {
    const char* name;
    const char* metadata;  // nullptr: no metadata.json
    bool recorded;
    bool managed;
    const char* warning;  // the WARN line's start, nullptr for none
    // A file written after the record: a gained one ("my-notes.md") leaves
    // the copy the application's, its own metadata.json changed does not.
    const char* after = nullptr;
  } cases[] = {
      {"exact", R"({"author":"mossling"})", false, true, nullptr},
      {"capital", R"({"author":"Mossling"})", false, false, nullptr},
      {"empty", R"({"author":""})", false, false, nullptr},
      {"other", R"({"author":"someone"})", true, false, nullptr},
      {"null", R"({"author":null})", false, false, kUsers},
      {"missing", R"({"version":"1.0"})", false, false, kUsers},
      {"null-recorded", R"({"author":null})", true, true, kRecorded},
      {"missing-recorded", R"({"version":"1.0"})", true, true, kRecorded},
      {"missing-recorded-gained", R"({"version":"1.0"})", true, true, kRecorded, "my-notes.md"},
      {"missing-recorded-edited", R"({"version":"1.0"})", true, false, kUsers, "metadata.json"},
      {"null-recorded-edited", R"({"author":null})", true, false, kUsers, "metadata.json"},
      {"no-file", nullptr, true, false,
       "is_mossling_managed_skill: no metadata.json — skipping (no author to verify)"},
      {"invalid", "{author:", false, false, "is_mossling_managed_skill: failed to parse metadata: "},
      {"not-utf8", "{\"author\":\"\xff\"}", false, false,
       "is_mossling_managed_skill: failed to read metadata: "},
  };
  const std::string home = sandbox().home().string();
  for (const Case& c : cases) {
    fs::path dir = sandbox().root() / "skills" / c.name;
    fs::create_directories(dir);
    if (c.metadata) test::write_file(dir / "metadata.json", c.metadata);
    // Recording comes before the later write, so the record holds the original content. In
    // "missing-recorded-edited" the metadata.json recorded with only a version is then
    // overwritten, and the copy stops being managed; in "missing-recorded-gained" the same text
    // lands in my-notes.md and it stays managed.
    if (c.recorded) record_skill_copy(home, dir, c.name, CopyOrigin::installed);
    if (c.after) test::write_file(dir / c.after, R"({"version":"1.0","mine":true})");
    // Counted after the setup, so lines logged while recording the copy are not blamed on the
    // check.
    std::size_t before = test::log_messages().size();
    EXPECT_EQ(is_mossling_managed_skill(home, dir), c.managed) << c.name;
    std::vector<json> lines = test::read_log_lines();
    if (c.warning == nullptr) {
      EXPECT_EQ(lines.size(), before) << c.name;
      continue;
    }
    // Asserted rather than expected, because back() below is only the check's own line if exactly
    // one was added. A failure ends the test and skips the remaining rows.
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    EXPECT_EQ(lines.back()["l"], "WARN");
    EXPECT_TRUE(lines.back()["m"].get<std::string>().starts_with(c.warning))
        << c.name << ": " << lines.back()["m"];
  }
}

// Each accepted name is paired with one that differs only in letter case, so folding case would
// fail the second check of the pair.
TEST_F(SkillPlaces, NameListsAreComparedByteForByte) {
  EXPECT_TRUE(is_deprecated_skill_name("memory"));
  EXPECT_FALSE(is_deprecated_skill_name("Memory"));
  EXPECT_TRUE(is_scaffolding_name("SETUP.md"));
  EXPECT_FALSE(is_scaffolding_name("Setup.md"));
}

}  // namespace
}  // namespace mossling
