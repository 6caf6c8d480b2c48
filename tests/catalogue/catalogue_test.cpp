// Every folder of the catalogue is a sound skill as the program reads skills,
// the catalogue holds what set-up needs, and nothing in it is a test fixture
// or needs another operating system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "catalogue/catalogue_fixture.hpp"
#include "skills/skill_catalogue.hpp"
#include "skills/skill_metadata.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::kCatalogue;

// The index, the folders, each SKILL.md and each metadata.json repeat the same facts, and this
// test holds them together: a new skill or a new version has to be entered in all of them.
TEST(Catalogue, EverySkillReadsAsTheProgramReadsSkills) {
  Result<MasterSkillMetadata> master = parse_master_skill_metadata(test::read_file(kCatalogue / "master-metadata.json"));
  ASSERT_TRUE(master.ok()) << master.error();
  std::vector<std::string> indexed;
  for (const auto& [name, entry] : *master) indexed.push_back(name);
  // The names are compared in order and both ways, so a folder missing from the index fails as
  // much as an entry without a folder.
  EXPECT_EQ(indexed, test::catalogue_skills());

  for (const std::string& name : test::catalogue_skills()) {
    SCOPED_TRACE(name);
    const fs::path dir = kCatalogue / name;
    // The front matter's name must equal the folder's name, since the folder is what the other
    // checks and the registration go by.
    SkillFrontMatter front = parse_skill_front_matter(test::read_file(dir / "SKILL.md"));
    EXPECT_EQ(front.name, name);
    EXPECT_GE(front.description.size(), 40u) << "a description says what the skill does and when";
    Result<SkillMetadata> metadata = read_skill_metadata(dir / "metadata.json");
    ASSERT_TRUE(metadata.ok()) << metadata.error();
    EXPECT_EQ(metadata->author, "mossling");
    EXPECT_EQ(metadata->dev_only, false);
    // The lookup relies on the folder being in the index. The comparison above records a mismatch
    // but does not stop the test.
    const MasterSkillMetadataEntry& entry = master->at(name);
    EXPECT_EQ(metadata->version, entry.version);
    EXPECT_EQ(metadata->display_name, entry.display_name);
    EXPECT_EQ(metadata->icon, entry.icon);
    EXPECT_NE(entry.dev_only, true);
  }
}

TEST(Catalogue, HoldsWhatSetUpRegistersAndInstalls) {
  const std::vector<std::string> skills = test::catalogue_skills();
  // A linear search through the folder names, which are read once for all the checks below.
  auto has = [&](std::string_view name) { return std::find(skills.begin(), skills.end(), name) != skills.end(); };
  for (std::string_view name : test::kDefaultSkills) EXPECT_TRUE(has(name)) << name;
  EXPECT_TRUE(has(test::kMainAgentSkill));
  EXPECT_TRUE(has(test::kInstalledSkill));
  // This skill is installed and not just registered, so it must bring an installer at the top of
  // its folder.
  EXPECT_TRUE(fs::is_regular_file(kCatalogue / test::kInstalledSkill / "install.sh"));
  // This one is in none of the three set-up constants, so the checks above would not notice its
  // loss.
  EXPECT_TRUE(has("weather"));
}

// What the tests' own snapshot exercises never reaches a user, and nothing
// in a skill leans on another system's tools or settings.
TEST(Catalogue, NoFixtureAndNothingForAnotherSystem) {
  // The folders and the names shown to users are checked apart, because the index could still list
  // a skill whose folder is gone.
  for (const char* fixture : {"broken-installer", "with-deps", "dev-tools", "plain-notes", "agent-helper"})
    EXPECT_FALSE(fs::exists(kCatalogue / fixture)) << fixture;
  const std::string master = test::read_file(kCatalogue / "master-metadata.json");
  for (const char* shown : {"Broken Installer", "With Dependencies", "Developer Tools", "Plain Notes", "Agent Helper"})
    EXPECT_EQ(master.find(shown), std::string::npos) << shown;
  const char* foreign[] = {"osascript", "tccutil", "/Applications", "System Settings", "System Preferences",
                           "brew install", "open -a", "launchctl", "icloud"};
  // Both the file's text and the word are put in lower case, so "/Applications" also matches
  // "/applications". The match is a plain substring: "open -a" would be found in "open -all" too,
  // so wording in a SKILL.md can trip it.
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(kCatalogue)) {
    if (!file.is_regular_file()) continue;
    std::string text = test::read_file(file.path());
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string word : foreign) {
      std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << file.path();
    }
  }
}

// The hub keeps only regular files and folders, and runs what it finds:
// every program is executable and parses.
TEST(Catalogue, ProgramsAreRunnableAndParse) {
  // Counted so that a walk that finds no program fails at the end instead of passing with nothing
  // checked.
  std::size_t programs = 0;
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(kCatalogue)) {
    SCOPED_TRACE(file.path().string());
    // symlink_status looks at the entry itself. Following the link would let a symbolic link to a
    // regular file pass as one.
    const fs::file_status status = fs::symlink_status(file.path());
    ASSERT_TRUE(fs::is_regular_file(status) || fs::is_directory(status));
    if (!fs::is_regular_file(status)) continue;
    const std::string text = test::read_file(file.path());
    // The newline is part of the match, so a first line with extra options, such as "bash -e",
    // does not count as a program.
    const bool bash = text.starts_with("#!/usr/bin/env bash\n");
    const bool node = text.starts_with("#!/usr/bin/env node\n");
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    // This works both ways: a program without the executable bit fails, and so does a text file
    // that has it.
    EXPECT_EQ(bash || node, executable) << "a program has its first line and is executable, nothing else is";
    // A .sh file without the first line must not be executable, but its syntax is still checked.
    if (!(bash || node) && !file.path().string().ends_with(".sh")) continue;
    ++programs;
    // "bash -n" and "node --check" only parse the file, so no program of the catalogue runs here.
    test::RunResult check = bash || file.path().extension() == ".sh" ? test::run({"bash", "-n", file.path().string()})
                                                                      : test::run({"node", "--check", file.path().string()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
  }
  EXPECT_GT(programs, 0u);
}

}  // namespace
}  // namespace mossling
