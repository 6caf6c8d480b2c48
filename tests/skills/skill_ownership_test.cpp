// Skill folders the application did not put there (the user's own skill of
// a hub skill's name, a folder linked in, hostile hub files), through the
// commands that list, update, register and remove skills.
#include "skills/skill_ownership.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "folder_entries.hpp"
#include "skill_script_fixture.hpp"
#include "skills/skill_installs.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

class SkillOwnership : public test::SkillScriptTest {
 protected:
  static fs::path previous(std::string_view name) { return home() / ".mossling" / ".skill-hub-previous" / name; }
  static fs::path outside() { return home() / "my-skills" / "devskill"; }
  // A skill folder at `dir` of that version.
  static void versioned(const fs::path& dir, const std::string& version) {
    test::write_file(dir / "SKILL.md", "---\nname: x\ndescription: version " + version + "\n---\n");
    test::write_file(dir / "metadata.json", R"({"version":")" + version + "\"}");
  }
  static std::string home_text() { return home().string(); }
};

// The hourly update replaces the copies it recorded installing and the
// unrecorded ones that hold exactly the previous hub's files (recording
// them); the user's own skill of the same name and a linked folder stay.
TEST_F(SkillOwnership, HourlyUpdateReplacesOnlyTheApplicationsCopies) {
  struct Case {
    const char* name;
    bool updated;
  } cases[] = {{"recorded", true}, {"legacy", true}, {"legacy-edited", false}, {"notes", false}, {"devskill", false}};
  for (const Case& c : cases) {
    versioned(hub(c.name), "2.0.0");
    versioned(previous(c.name), "1.0.0");
    test::write_file(previous(c.name) / "install.sh", "echo scaffolding is not part of a copy\n");
  }
  versioned(installed("recorded"), "1.0.0");
  test::write_file(installed("recorded") / "edited.txt", "recorded copies may differ");
  record_skill_copy(home_text(), installed("recorded"), "recorded", CopyOrigin::installed);
  test::write_file(previous("legacy") / "scripts" / "run.js", "run");
  versioned(installed("legacy"), "1.0.0");
  test::write_file(installed("legacy") / "scripts" / "run.js", "run");
  test::write_file(installed("legacy") / "scripts" / "node_modules" / "dep.js", "dependencies do not count");
  versioned(installed("legacy-edited"), "1.0.0");
  test::write_file(installed("legacy-edited") / "my-work.md", "the user's");
  test::write_file(installed("notes") / "SKILL.md", "---\nname: notes\n---\nmy own notes skill\n");
  test::write_file(installed("notes") / "my-work.md", "the user's");
  versioned(outside(), "1.0.0");
  test::write_file(outside() / "my-work.md", "the user's");
  fs::create_directories(installed("devskill").parent_path());
  fs::create_directory_symlink(outside(), installed("devskill"));

  test::CallOutcome out = call("check_and_update_skill_versions");
  ASSERT_TRUE(out.ok) << out.text;
  const std::set<std::string> updated(out.value.begin(), out.value.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updated.count(c.name), c.updated ? 1u : 0u);
    if (c.updated) {
      EXPECT_EQ(test::read_file(installed(c.name) / "metadata.json"), R"({"version":"2.0.0"})");
    }
  }
  EXPECT_EQ(find_skill_copy(home_text(), installed("legacy"))->origin, CopyOrigin::adopted);
  EXPECT_FALSE(find_skill_copy(home_text(), installed("notes")));
  EXPECT_EQ(test::read_file(installed("legacy-edited") / "my-work.md"), "the user's");
  EXPECT_EQ(test::read_file(installed("notes") / "my-work.md"), "the user's");
  EXPECT_EQ(test::tree(outside()), (std::set<std::string>{"SKILL.md", "metadata.json", "my-work.md"}));
  EXPECT_TRUE(fs::is_symlink(installed("devskill")));
  EXPECT_EQ(test::log_lines_containing("leaving " + installed("notes").string() +
                                       " alone — it was not installed from the hub by this application")
                .size(),
            1u);

  // Once recorded, a legacy copy is the application's for good.
  versioned(hub("legacy"), "3.0.0");
  EXPECT_EQ(call("check_and_update_skill_versions").text, R"(["legacy"])");
}

// Whatever a skill folder holds in place of SKILL.md or metadata.json, the
// listing answers: a named pipe or a device is passed over without waiting,
// an endless or huge file is not read past its cap, and a linked folder of
// the user's is still listed.
TEST_F(SkillOwnership, TheListingAlwaysAnswers) {
  versioned(hub("fine"), "1.0.0");
  fs::create_directories(hub("pipe"));
  ASSERT_EQ(::mkfifo((hub("pipe") / "SKILL.md").c_str(), 0644), 0);
  fs::create_directories(hub("zero"));
  fs::create_symlink("/dev/zero", hub("zero") / "SKILL.md");
  versioned(hub("endless-metadata"), "1.0.0");
  fs::remove(hub("endless-metadata") / "metadata.json");
  fs::create_symlink("/dev/zero", hub("endless-metadata") / "metadata.json");
  versioned(hub("huge"), "1.0.0");
  test::write_file(hub("huge") / "SKILL.md", "---\nname: huge\n---\n" + std::string(2 << 20, 'h'));
  versioned(hub("deep"), "1.0.0");
  test::write_file(hub("deep") / "metadata.json", std::string(5000, '[') + std::string(5000, ']'));
  versioned(outside(), "1.0.0");
  fs::create_directories(installed("devskill").parent_path());
  fs::create_directory_symlink(outside(), installed("devskill"));

  std::optional<test::CallOutcome> out =
      test::finish_within<test::CallOutcome>(test::kSpecialFileAnswer, [&] { return call("list_custom_skills"); });
  ASSERT_TRUE(out.has_value()) << "list_custom_skills did not answer";
  std::set<std::string> listed;
  for (const json& s : out->value) {
    listed.insert(s["dir_name"].get<std::string>());
    if (s["dir_name"] != "fine" && s["dir_name"] != "devskill") {
      EXPECT_TRUE(s["metadata"].is_null()) << s.dump();
    }
  }
  EXPECT_EQ(listed, (std::set<std::string>{"deep", "devskill", "endless-metadata", "fine"}));
  EXPECT_FALSE(test::log_lines_containing("failed to read SKILL.md at " + (hub("pipe") / "SKILL.md").string() +
                                          ": not a regular file (a named pipe)")
                   .empty());
}

// Registration and removal never work inside what is not the application's:
// the user's skill keeps its files (scaffolding names too), an agent's own
// copy is not refreshed, and removing a linked folder removes the link only.
TEST_F(SkillOwnership, RegistrationAndRemovalLeaveTheUsersFoldersAlone) {
  for (const char* name : {"notes", "roster", "devskill", "memory"}) {
    versioned(hub(name), "2.0.0");
    test::write_file(hub(name) / "uninstall.sh", "rm -f my-work.md; touch \"$HOME/uninstall-ran\"\n");
  }
  test::write_file(installed("notes") / "SKILL.md", "---\nname: notes\n---\n");
  test::write_file(installed("notes") / "tests" / "my-test.sh", "the user's");
  test::write_file(installed("notes") / "install.sh", "the user's");
  const fs::path roster = home() / ".tidewell" / "workspace" / "skills" / "roster";
  versioned(roster, "0.1.0");
  test::write_file(roster / "my-work.md", "the user's");
  versioned(outside(), "1.0.0");
  test::write_file(outside() / "my-work.md", "the user's");
  fs::create_directory_symlink(outside(), installed("devskill"));
  const fs::path memory_outside = home() / "my-skills" / "memory";
  test::write_file(memory_outside / "metadata.json", R"({"author":"mossling"})");
  fs::create_directory_symlink(memory_outside, installed("memory"));

  EXPECT_EQ(call("register_custom_skill", {{"skillName", "notes"}}).value["output"],
            "Skill \"notes\" already registered at " + installed("notes").string() + ".");
  EXPECT_EQ(test::tree(installed("notes")),
            (std::set<std::string>{"SKILL.md", "install.sh", "tests", "tests/my-test.sh"}));
  EXPECT_EQ(call("register_custom_skill", {{"skillName", "roster"}, {"agentId", "main"}}).value["output"],
            "Skill \"roster\" already registered for agent \"main\" at " + roster.string() + ".");
  EXPECT_EQ(test::read_file(roster / "my-work.md"), "the user's");

  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "devskill"}}).ok);
  wait_done();
  EXPECT_EQ(skill_events().back(), "done:0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed("devskill"))));
  EXPECT_EQ(test::tree(outside()), (std::set<std::string>{"SKILL.md", "metadata.json", "my-work.md"}));
  EXPECT_FALSE(fs::exists(home() / "uninstall-ran"));

  EXPECT_EQ(call("cleanup_deprecated_skills").text, "[]");
  EXPECT_TRUE(fs::is_symlink(installed("memory")));
  EXPECT_TRUE(fs::exists(memory_outside / "metadata.json"));
  EXPECT_FALSE(fs::exists(home() / "uninstall-ran"));
}

}  // namespace
}  // namespace mossling
