/*
 * Builds skill folders in a sandbox home, runs the two listing commands on them and compares the
 * answers and the log lines they leave. list_custom_skills merges the skill hub with the installed
 * skills, while list_agent_skills reads the workspace of one agent and applies looser rules. The
 * tests write folders first and then issue the command, as its answer reflects what is on disk at
 * that moment. One test calls collect_custom_skills directly to choose the folders itself.
 */
#include "skills/custom_skills.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "skills/skill_installs.hpp"
#include "support/app_test.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

class SkillListings : public test::AppTest {
 protected:
  // The three folders the commands read. They do not exist until a test puts something in them,
  // which the tests for empty answers depend on.
  fs::path hub() { return sandbox().home() / ".mossling" / "skill-hub"; }
  fs::path installed() { return sandbox().home() / ".tidewell" / "skills"; }
  fs::path workspace() { return sandbox().home() / ".tidewell" / "workspace"; }

  // A skill folder; SKILL.md and metadata.json only when given.
  static void skill(const fs::path& dir, const char* skill_md, const char* metadata = nullptr) {
    // Creates missing parent folders too, so the first skill also brings the hub, the installed
    // folder or the workspace into being.
    fs::create_directories(dir);
    if (skill_md) test::write_file(dir / "SKILL.md", skill_md);
    if (metadata) test::write_file(dir / "metadata.json", metadata);
  }
  static std::string front(const char* name, const char* description = "") {
    // The description is inserted as it stands, so quotes passed in become part of the front
    // matter.
    return std::string("---\nname: ") + name + "\ndescription: " + description + "\n---\n";
  }
  // dir_name → {source, install_status} of the answer, in answer order.
  json summary(const char* command, json args = json::object()) {
    // A failed call is recorded without ending the test, and its text is shown as the reason.
    test::CallOutcome out = call(command, std::move(args));
    EXPECT_TRUE(out.ok) << out.text;
    json found = json::array();
    for (const json& s : out.value)
      found.push_back({s["dir_name"], s["source"], s["install_status"]});
    return found;
  }
};

TEST_F(SkillListings, HubAndInstalledSkillsMerge) {
  // Present in both places, so it must appear once. The hub makes its source mossling, although
  // the installed copy names another author, and the installed copy makes its status installed.
  skill(hub() / "weather", front("weather", "Weather").c_str(), R"({"author":"mossling"})");
  skill(installed() / "weather", front("weather").c_str(), R"({"author":"someone"})");
  // The agent_only mark in the hub hides the skill even though an installed copy without that mark
  // exists.
  skill(hub() / "helper", front("helper").c_str(), R"({"agent_only":true})");
  skill(installed() / "helper", front("helper").c_str());
  skill(hub() / "memory", front("memory").c_str());           // deprecated: never from the hub
  // An installed copy by this author is left out as well, so the skill is missing from the answer
  // altogether.
  skill(installed() / "memory", front("memory").c_str(), R"({"author":"mossling"})");
  skill(installed() / "reddit", front("reddit").c_str(), R"({"author":"me"})");
  skill(installed() / "mine", front("mine").c_str(), R"({"author":"me"})");
  skill(installed() / "legacy", front("legacy").c_str(), "{}");  // no author, no record: the user's
  skill(installed() / "recorded", front("recorded").c_str(), "{}");
  // The record alone makes this skill's source mossling. Its metadata is as empty as that of
  // legacy, which has no record and counts as the user's.
  record_skill_copy(sandbox().home().string(), installed() / "recorded", "recorded", CopyOrigin::installed);
  skill(installed() / "google-calendar", front("google-calendar").c_str(), "{}");  // deprecated, but the user's
  // A blank name leaves the skill out here, whereas the agent listing below falls back to the
  // folder name.
  skill(hub() / "nameless", "---\nname:\n---\n");
  skill(hub() / "bare", nullptr);
  test::write_file(hub() / "master-metadata.json", "{}");  // a file, not a skill
  EXPECT_EQ(summary("list_custom_skills"), json::parse(R"([
      ["google-calendar", "user", "installed"],
      ["legacy", "user", "installed"],
      ["mine", "user", "installed"],
      ["recorded", "mossling", "installed"],
      ["reddit", "user", "installed"],
      ["weather", "mossling", "installed"]])"));
  // Taking the first match with at() makes the test fail if the warning was not logged.
  EXPECT_EQ(test::log_lines_containing("build_custom_skill_info: skipping " +
                                       (hub() / "bare").string() + " - no SKILL.md")
                .at(0)["l"],
            "WARN");
  EXPECT_EQ(test::log_messages().back(), "list_custom_skills: returning 6 skills");
}

TEST_F(SkillListings, RecordCarriesTheWholeMetadataAndScriptFlags) {
  // The display name and the folder name differ in case on purpose, since the answer carries both.
  skill(hub() / "notes", front("Notes", "\"Take notes\"").c_str(),
        R"({"version":"1.0","permissions":[{"id":"a","label":"A","check_command":"true"}]})");
  test::write_file(hub() / "notes" / "install.sh", "");
  fs::create_directories(hub() / "notes" / "uninstall.sh");  // any kind of entry counts
  // A version that is a number instead of text makes the whole metadata null, but the skill is
  // still listed.
  skill(hub() / "broken", front("broken").c_str(), R"({"version":1})");
  test::CallOutcome out = call("list_custom_skills");
  ASSERT_TRUE(out.ok) << out.text;
  // Compares the raw text, so the order of the keys and the nulls for absent fields are checked
  // too. Quotes around the description are kept as part of its value.
  EXPECT_EQ(out.text,
            R"([{"name":"broken","dir_name":"broken","description":"","source":"mossling",)"
            R"("install_status":"available","has_install_script":false,)"
            R"("has_uninstall_script":false,"metadata":null},)"
            R"({"name":"Notes","dir_name":"notes","description":"\"Take notes\"",)"
            R"("source":"mossling","install_status":"available","has_install_script":true,)"
            R"("has_uninstall_script":true,"metadata":{"display_name":null,"icon":null,)"
            R"("version":"1.0","category":null,"author":null,"dev_only":null,"agent_only":null,)"
            R"("whitelist":null,"permissions":[{"id":"a","label":"A","check_command":"true",)"
            R"("settings_url":null,"tcc_service":null,"target_bundle_id":null}],)"
            R"("readiness_check":null,"exclude":null}}])");
}

TEST_F(SkillListings, SortsByFolderNameByteForByte) {
  // Created out of order on purpose. Upper-case letters have lower byte values than lower-case
  // ones, so Zeta comes before alpha.
  for (const char* name : {"beta", "Zeta", "alpha"}) skill(installed() / name, front(name).c_str());
  json found = summary("list_custom_skills");
  EXPECT_EQ(found, json::parse(R"([["Zeta","user","installed"],["alpha","user","installed"],
                                   ["beta","user","installed"]])"));
}

TEST_F(SkillListings, NothingToListAnswersEmpty) {
  // A hub that was never synced gives an empty list and a warning, not an error.
  EXPECT_EQ(call("list_custom_skills").text, "[]");
  EXPECT_EQ(test::log_lines_containing("list_custom_skills: resolve_skills_dir failed (skill hub "
                                       "not synced yet?): Cannot locate skills/ directory")
                .at(0)["l"],
            "WARN");
}

// A folder that cannot be listed fails the whole collection, whatever the
// other pass found (a file stands in for it: root can list every folder).
TEST_F(SkillListings, UnlistableHubFailsTheCollection) {
  // This skill could be listed, so the error below shows that no partial list is returned.
  skill(installed() / "mine", front("mine").c_str());
  fs::path not_a_folder = sandbox().root() / "hub-file";
  test::write_file(not_a_folder, "");
  Result<std::vector<CustomSkillInfo>> r = collect_custom_skills(sandbox().home().string(), not_a_folder, installed());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read_dir " + not_a_folder.string() + ": Not a directory");
  // Passing no hub at all skips that pass, unlike a hub that is given but cannot be read.
  Result<std::vector<CustomSkillInfo>> installed_only =
      collect_custom_skills(sandbox().home().string(), std::nullopt, installed());
  ASSERT_TRUE(installed_only);
  EXPECT_EQ(installed_only->size(), 1u);
}

TEST_F(SkillListings, AgentSkillsComeFromTheWorkspaceWithLenientNames) {
  // Without SKILL.md the skill is still listed, under its folder name, where the custom listing
  // would skip it.
  skill(workspace() / "skills" / "plain", nullptr);
  skill(workspace() / "skills" / "empty-name", "---\nname:\n---\n");
  // The author is matched with its exact case: mossling makes the skill ours, while Mossling in
  // the next folder leaves it the user's.
  skill(workspace() / "skills" / "ours", front("Ours").c_str(), R"({"author":"mossling"})");
  skill(workspace() / "skills" / "cased", front("Cased").c_str(), R"({"author":"Mossling"})");
  skill(workspace() / "skills" / "memory", front("memory").c_str());  // not filtered here
  // A hub skill of the same name must not add a second entry or change the source of the workspace
  // one.
  skill(hub() / "plain", nullptr);
  test::CallOutcome out = call("list_agent_skills", {{"agentId", "main"}});
  ASSERT_TRUE(out.ok) << out.text;
  json names = json::array();
  for (const json& s : out.value)
    names.push_back({s["name"], s["description"], s["source"], s["install_status"]});
  // Not the byte order of the displayed names, which would put Ours right after Cased.
  EXPECT_EQ(names, json::parse(R"([
      ["Cased", "", "user", "installed"],
      ["empty-name", "", "user", "installed"],
      ["memory", "", "user", "installed"],
      ["Ours", "", "mossling", "installed"],
      ["plain", "", "user", "installed"]])"));
  EXPECT_EQ(test::log_messages().back(), "list_agent_skills: returning 5 skills for agent=main");
}

TEST_F(SkillListings, AgentWithoutSkillsOrUnknownAgentAnswersEmpty) {
  // The agent is known but its workspace has no skills folder, which is a normal state.
  EXPECT_EQ(call("list_agent_skills", {{"agentId", "main"}}).text, "[]");
  EXPECT_EQ(test::log_messages().back(),
            "list_agent_skills: no skills/ dir at " + (workspace() / "skills").string());
  EXPECT_EQ(call("list_agent_skills", {{"agentId", "ghost"}}).text, "[]");
  // An unknown agent also answers with an empty list, so the single log line is what tells the two
  // cases apart.
  EXPECT_EQ(test::log_lines_containing("list_agent_skills: resolve_workspace_path_for_agent failed: "
                                       "Agent 'ghost' not found")
                .size(),
            1u);
  // Leaving out the agent is an error in the call itself and does not give an empty list.
  EXPECT_EQ(call("list_agent_skills").error(),
            "invalid args `agentId` for command `list_agent_skills`: command list_agent_skills "
            "missing required key agentId");
}

}  // namespace
}  // namespace mossling
