/*
 * Exercises register_custom_skill by driving the tool against a sandboxed home directory and
 * checking both its reply text and the files left on disk. The fixture seeds a hub folder for one
 * skill, "notes", and the tests then ask for a shared copy or, when an agent id is given, a copy
 * in that agent's workspace. Rewriting the hub's metadata between calls is what makes a copy
 * current or outdated, so the order of calls within a test matters. The remaining tests cover
 * refusals, where the call must fail with an exact message and whatever occupies the target must
 * survive.
 */
#include "skills/skill_register.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <set>

#include "folder_entries.hpp"
#include "skills/skill_installs.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

using test::entries;

class Registration : public test::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs::path notes = hub() / "notes";
    test::write_file(notes / "SKILL.md", "---\nname: notes\n---\n");
    hub_version("2.0.0");
    // These entries, apart from scripts/package.json, must not reach a copy: install and setup
    // files, tests, and the "drafts" folder that the metadata excludes. The package.json is what
    // gives the skill dependencies to install.
    for (const char* name : {"install.sh", "uninstall.sh", "setup.md", "SETUP.md", "tests/t.sh",
                             "drafts/d.md", "scripts/package.json"})
      test::write_file(notes / name, "");
    // Replaces the empty install.sh written by the loop, so it has to come after it. Running the
    // script would create the ran() marker, which lets a test prove that it was never executed.
    test::write_file(notes / "install.sh", "touch " + test::shell_quote(ran().string()) + "\n");
    sandbox().write_program("bun", "mkdir -p node_modules");
  }
  // Rewrites the whole metadata file. With nullptr the version key is left out; its trailing comma
  // is part of the optional piece, so the JSON stays valid either way.
  void hub_version(const char* version) {
    std::string v = version ? std::string(R"("version":")") + version + "\"," : "";
    test::write_file(hub() / "notes" / "metadata.json",
                     "{" + v + R"("author":"mossling","exclude":["drafts"]})");
  }
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }
  fs::path installed() { return sandbox().home() / ".tidewell" / "skills" / "notes"; }
  fs::path agent_copy() { return sandbox().home() / ".tidewell" / "workspace" / "skills" / "notes"; }
  fs::path ran() { return sandbox().root() / "install-ran"; }
  // For successful calls on "notes" only, since the expected command text and exit code are fixed
  // here. Returns the sentence for the caller to compare.
  std::string output(json args) {
    test::CallOutcome out = call("register_custom_skill", std::move(args));
    EXPECT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value["command"], "register_custom_skill notes");
    EXPECT_EQ(out.value["exit_code"], 0);
    return out.value["output"].get<std::string>();
  }
};

TEST_F(Registration, FreshCopyHasNoScaffoldingAndItsDependencies) {
  EXPECT_EQ(output({{"skillName", "notes"}}),
            "Skill \"notes\" registered at " + installed().string() + " (setup deferred).");
  EXPECT_EQ(entries(installed()), (std::set<std::string>{"SKILL.md", "metadata.json", "scripts"}));
  EXPECT_TRUE(fs::is_directory(installed() / "scripts" / "node_modules"));
  EXPECT_FALSE(fs::exists(ran()));

  // Registered again: nothing is copied, the missing dependencies come back.
  fs::remove_all(installed() / "scripts" / "node_modules");
  test::write_file(hub() / "notes" / "SKILL.md", "---\nname: notes\ndescription: newer\n---\n");
  // A null agentId behaves like an absent one: the reply names the shared copy and no agent.
  EXPECT_EQ(output({{"skillName", "notes"}, {"agentId", nullptr}}),
            "Skill \"notes\" already registered at " + installed().string() + ".");
  // The hub text changed but the copy keeps the old one, although the reply is a success.
  EXPECT_EQ(test::read_file(installed() / "SKILL.md"), "---\nname: notes\n---\n");
  EXPECT_TRUE(fs::is_directory(installed() / "scripts" / "node_modules"));
}

TEST_F(Registration, AgentCopyIsRefreshedOnAnyVersionDifference) {
  struct Step {
    const char* hub_version;  // nullptr: the hub names none
    const char* expected;     // the sentence's verb part
  } steps[] = {
      {"2.0.0", "registered for agent \"main\" at {} (setup deferred)."},
      {"2.0.0", "already registered for agent \"main\" at {}."},
      {"1.0.0", "updated for agent \"main\" at {}."},  // older counts too
      {nullptr, "already registered for agent \"main\" at {}."},
  };
  test::write_file(hub() / "notes" / "old.md", "dropped by the next hub version");
  // The steps build on each other. The first copies old.md, which is then deleted from the hub;
  // the second sees equal versions and leaves the copy alone; the third goes from 2.0.0 to 1.0.0
  // and refreshes it. The last has no hub version to compare, so nothing is updated.
  for (const Step& step : steps) {
    hub_version(step.hub_version);
    std::string expected = "Skill \"notes\" " + std::string(step.expected);
    expected.replace(expected.find("{}"), 2, agent_copy().string());
    EXPECT_EQ(output({{"skillName", "notes"}, {"agentId", "main"}}), expected);
    // Only the first pass finds the file; removing a missing path is not an error, so later passes
    // are unaffected.
    fs::remove(hub() / "notes" / "old.md");
  }
  // The refresh replaced the copy's content.
  EXPECT_FALSE(fs::exists(agent_copy() / "old.md"));

  // A copy the application left without metadata.json (a failed refresh)
  // is refreshed; a file the user adds goes along into the next refresh, and
  // once they change one of the copy's own files it is theirs and stays as it is.
  fs::remove(agent_copy() / "metadata.json");
  // Records the copy again in its present state, so that the missing metadata.json counts as the
  // application's doing and not as a user's edit, which would block the refresh.
  record_skill_copy(sandbox().home().string(), agent_copy(), "notes", CopyOrigin::installed);
  hub_version("1.0.0");
  EXPECT_EQ(output({{"skillName", "notes"}, {"agentId", "main"}}),
            "Skill \"notes\" updated for agent \"main\" at " + agent_copy().string() + ".");
  test::write_file(agent_copy() / "mine.txt", "the user's");
  hub_version("3.0.0");
  EXPECT_EQ(output({{"skillName", "notes"}, {"agentId", "main"}}),
            "Skill \"notes\" updated for agent \"main\" at " + agent_copy().string() + ".");
  EXPECT_EQ(test::read_file(agent_copy() / "mine.txt"), "the user's");
  test::write_file(agent_copy() / "SKILL.md", "---\nname: my notes\n---\n");
  hub_version("4.0.0");
  EXPECT_EQ(output({{"skillName", "notes"}, {"agentId", "main"}}),
            "Skill \"notes\" already registered for agent \"main\" at " + agent_copy().string() + ".");
  EXPECT_EQ(test::read_file(agent_copy() / "SKILL.md"), "---\nname: my notes\n---\n");
  // Still 3.0.0 with the hub at 4.0.0: one edited file holds back the entire refresh, not just
  // that file.
  EXPECT_NE(test::read_file(agent_copy() / "metadata.json").find("3.0.0"), std::string::npos);
}

TEST_F(Registration, Rejections) {
  fs::remove(sandbox().bin() / "bun");
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  // PATH is restored before any check runs.
  std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", sandbox().bin().c_str(), 1);  // neither bun nor npm
  test::CallOutcome no_tools = call("register_custom_skill", {{"skillName", "notes"}});
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_FALSE(no_tools.ok);
  EXPECT_EQ(no_tools.error(), "Failed to install dependencies for \"notes\". ERROR: bun or npm required");

  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"skillName", "../notes"}},
       "Invalid skill name \"../notes\": only [a-zA-Z0-9_-] allowed"},
      {{{"skillName", "missing"}}, "Skill \"missing\" not found in skills/"},
      {{{"skillName", "notes"}, {"agentId", "ghost"}},
       "Agent 'ghost' not found: no tidewell.json config"},
  };
  for (const Case& c : cases) {
    test::CallOutcome out = call("register_custom_skill", c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), c.error);
  }
}

// Something of the user's that is not a folder where the copy belongs is
// refused and left exactly as it was: the page registers its default skills
// on its own every hour.
TEST_F(Registration, AUsersFileOrPipeAtTheTargetIsRefusedAndKept) {
  // make receives the target path and puts the obstacle there. std::function is needed because the
  // hard link case captures the fixture, which a plain function pointer cannot hold.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a file", [](const fs::path& at) { test::write_file(at, "my precious notes\n"); }},
      {"a hard link", [this](const fs::path& at) {
         // The second name lies outside the target, so both share one content and a write through
         // the target would change the user's other file too.
         test::write_file(sandbox().root() / "kept.txt", "my precious notes\n");
         fs::create_directories(at.parent_path());
         fs::create_hard_link(sandbox().root() / "kept.txt", at);
       }},
      {"a named pipe", [](const fs::path& at) {
         fs::create_directories(at.parent_path());
         ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's obstacle, since creating a hard link or a pipe fails when the
    // name is taken. For the hard link this drops one name and leaves kept.txt.
    fs::remove_all(installed());
    c.make(installed());
    // Looks at the entry itself without opening it, which also works for the pipe.
    const fs::file_status before = fs::symlink_status(installed());
    test::CallOutcome out = call("register_custom_skill", {{"skillName", "notes"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), "mkdir " + installed().string() + ": File exists");
    EXPECT_EQ(fs::symlink_status(installed()).type(), before.type());
    // Content is compared for the file and the hard link only; opening a pipe that has no writer
    // would block the test.
    if (fs::is_regular_file(before)) {
      EXPECT_EQ(test::read_file(installed()), "my precious notes\n");
    }
    EXPECT_FALSE(fs::exists(ran()));
  }
  fs::remove_all(installed());
}

}  // namespace
}  // namespace mossling
