// Skill folders the application did not put there (the user's own skill of
// a hub skill's name, a folder linked in, hostile hub files), through the
// commands that list, update, register and remove skills.
#include "skills/skill_ownership.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "folder_entries.hpp"
#include "skill_script_fixture.hpp"
#include "skills/hub_sync.hpp"
#include "skills/skill_installs.hpp"
#include "snapshot_archive.hpp"
#include "support/account_standin.hpp"
#include "support/gateway_config.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds to the script fixture the folders these tests compare: the previous hub beside the current
// one, and a folder of the user's outside both the hub and the installed skills. Its helpers write
// versions and records straight to disk, so a test can set up states that no command would produce
// in one step.
class SkillOwnership : public test::SkillScriptTest {
 protected:
  static fs::path previous(std::string_view name) { return home() / ".mossling" / ".skill-hub-previous" / name; }
  // Links to this folder stand in for a skill the user keeps elsewhere. Tests check its tree
  // afterwards to show that nothing was written or deleted through the link.
  static fs::path outside() { return home() / "my-skills" / "devskill"; }
  // A skill folder at `dir` of that version.
  static void versioned(const fs::path& dir, const std::string& version) {
    test::write_file(dir / "SKILL.md", "---\nname: x\ndescription: version " + version + "\n---\n");
    // Tests compare this file's text as a whole, for example {"version":"2.0.0"}, to tell which
    // version a copy holds, so its format must not change on its own.
    test::write_file(dir / "metadata.json", R"({"version":")" + version + "\"}");
  }
  static std::string home_text() { return home().string(); }
  // A record as written before records listed what the copy held.
  static void write_listless_record(const fs::path& dir, const std::string& name) {
    const fs::path file = skill_install_records_path(home_text());
    // Existing records are read and added to, so a second call keeps the first one's entry. With
    // no file yet, it starts from an empty "copies" object.
    json records = fs::exists(file) ? json::parse(test::read_file(file)) : json{{"copies", json::object()}};
    // The entry has neither a file listing nor a digest, so the record by itself cannot tell which
    // files came from the hub.
    records["copies"][dir.string()] = {{"skill", name}, {"origin", "installed"}};
    test::write_file(file, records.dump());
  }
};

// The hourly update replaces the copies it recorded installing and the
// unrecorded ones that hold exactly the previous hub's files (recording
// them); the user's own skill of the same name and a linked folder stay.
TEST_F(SkillOwnership, HourlyUpdateReplacesOnlyTheApplicationsCopies) {
  // Every row faces the same step, from 1.0.0 in the previous hub to 2.0.0 in the current one.
  // What differs is the state of the installed entry, set up below, and that alone decides whether
  // it is replaced.
  struct Case {
    const char* name;
    bool updated;
  } cases[] = {{"recorded", true},   {"legacy", true},   {"legacy-edited", false},    {"notes", false},
               {"devskill", false},  {"filed", false},   {"listless-record", true},   {"listless-gained", true}};
  for (const Case& c : cases) {
    versioned(hub(c.name), "2.0.0");
    versioned(previous(c.name), "1.0.0");
    // The installed copies have no install.sh, so "legacy" can match the previous hub only if this
    // file is left out of the comparison.
    test::write_file(previous(c.name) / "install.sh", "echo scaffolding is not part of a copy\n");
  }
  versioned(installed("recorded"), "1.0.0");
  test::write_file(installed("recorded") / "edited.txt", "recorded copies may differ");
  // The record is made after edited.txt exists and the previous hub has no such file. The record,
  // not a match with the previous hub, has to carry this update.
  record_skill_copy(home_text(), installed("recorded"), "recorded", CopyOrigin::installed);
  test::write_file(previous("legacy") / "scripts" / "run.js", "run");
  versioned(installed("legacy"), "1.0.0");
  test::write_file(installed("legacy") / "scripts" / "run.js", "run");
  // Unlike my-work.md in "legacy-edited", this extra file must not break the match, because
  // node_modules is skipped when the folder is compared with the previous hub.
  test::write_file(installed("legacy") / "scripts" / "node_modules" / "dep.js", "dependencies do not count");
  versioned(installed("legacy-edited"), "1.0.0");
  // With no record, one extra file is enough to make the folder the user's. The row
  // "listless-gained" has the same kind of extra file but also a record, and it is updated.
  test::write_file(installed("legacy-edited") / "my-work.md", "the user's");
  test::write_file(installed("notes") / "SKILL.md", "---\nname: notes\n---\nmy own notes skill\n");
  test::write_file(installed("notes") / "my-work.md", "the user's");
  versioned(outside(), "1.0.0");
  test::write_file(outside() / "my-work.md", "the user's");
  fs::create_directories(installed("devskill").parent_path());
  // The folder behind the link holds version 1.0.0 and would be due for an update by its version,
  // so it is the link that has to stop it.
  fs::create_directory_symlink(outside(), installed("devskill"));
  test::write_file(installed("filed"), "a file where a skill folder would be");
  // Records without a listing are checked once against the hub's versions.
  versioned(installed("listless-record"), "1.0.0");
  write_listless_record(installed("listless-record"), "listless-record");
  versioned(installed("listless-gained"), "1.0.0");
  test::write_file(installed("listless-gained") / "my-work.md", "the skill's own log");
  write_listless_record(installed("listless-gained"), "listless-gained");

  // One call handles all eight rows, so an entry that is refused must not keep the others from
  // being updated.
  test::CallOutcome out = call("check_and_update_skill_versions");
  ASSERT_TRUE(out.ok) << out.text;
  // The names are gathered into a set because the order of the answer is not part of the contract
  // here.
  const std::set<std::string> updated(out.value.begin(), out.value.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updated.count(c.name), c.updated ? 1u : 0u);
    if (c.updated) {
      EXPECT_EQ(test::read_file(installed(c.name) / "metadata.json"), R"({"version":"2.0.0"})");
    }
  }
  // The origin tells how the application came by a copy: "legacy" had no record and was taken over
  // after matching, while the listless record keeps its origin, installed.
  EXPECT_EQ(find_skill_copy(home_text(), installed("legacy"))->origin, CopyOrigin::adopted);
  EXPECT_EQ(find_skill_copy(home_text(), installed("listless-record"))->origin, CopyOrigin::installed);
  // The update also fills in the missing listing, so later checks can go by the files instead of
  // the hub's versions.
  EXPECT_TRUE(find_skill_copy(home_text(), installed("listless-record"))->files.has_value());
  // What a copy gained stays with it and is no file of the application's.
  EXPECT_EQ(find_skill_copy(home_text(), installed("listless-gained"))->files->count("my-work.md"), 0u);
  EXPECT_EQ(test::read_file(installed("listless-gained") / "my-work.md"), "the skill's own log");
  // Looking at the user's folder must not leave a record behind, since a record would make later
  // updates treat it as the application's.
  EXPECT_FALSE(find_skill_copy(home_text(), installed("notes")));
  EXPECT_EQ(test::read_file(installed("legacy-edited") / "my-work.md"), "the user's");
  EXPECT_EQ(test::read_file(installed("notes") / "my-work.md"), "the user's");
  // An update that followed the link would change this tree, so the check is made on the target
  // and not just on the link.
  EXPECT_EQ(test::tree(outside()), (std::set<std::string>{"SKILL.md", "metadata.json", "my-work.md"}));
  EXPECT_TRUE(fs::is_symlink(installed("devskill")));
  EXPECT_EQ(test::log_lines_containing("leaving " + installed("notes").string() +
                                       " alone — it was not installed from the hub by this application")
                .size(),
            1u);
  // Each is left alone for what it is, in one line.
  EXPECT_EQ(test::log_lines_containing("leaving " + installed("devskill").string() + " alone — it is a link").size(),
            1u);
  EXPECT_EQ(
      test::log_lines_containing("leaving " + installed("filed").string() + " alone — it is a regular file").size(),
      1u);
  // The entry is ruled out for what it is before its version is weighed, so the log must not
  // announce an update that never comes.
  EXPECT_TRUE(test::log_lines_containing("filed needs update").empty());
  EXPECT_EQ(test::read_file(installed("filed")), "a file where a skill folder would be");

  // Once recorded, a legacy copy is the application's for good.
  versioned(hub("legacy"), "3.0.0");
  // The test leaves the previous hub at 1.0.0 while the copy is now at 2.0.0, so a match with the
  // previous hub cannot explain this update; the record made by the first call does. The other
  // replaced copies are already at the hub's version and are not named again.
  EXPECT_EQ(call("check_and_update_skill_versions").text, R"(["legacy"])");
}

// Whatever a skill folder holds in place of SKILL.md or metadata.json, the
// listing answers: a named pipe or a device is passed over without waiting,
// an endless or huge file is not read past its cap, and a linked folder of
// the user's is still listed.
TEST_F(SkillOwnership, TheListingAlwaysAnswers) {
  // A plain skill among the odd ones shows that the listing goes on past them instead of answering
  // with nothing.
  versioned(hub("fine"), "1.0.0");
  fs::create_directories(hub("pipe"));
  // Opening a named pipe for reading blocks until something opens it for writing, and nothing here
  // does, so a reader that does not check the file type first would hang.
  ASSERT_EQ(::mkfifo((hub("pipe") / "SKILL.md").c_str(), 0644), 0);
  fs::create_directories(hub("zero"));
  // /dev/zero never reaches an end of file, so neither waiting for the end nor trusting a reported
  // size bounds the read.
  fs::create_symlink("/dev/zero", hub("zero") / "SKILL.md");
  versioned(hub("endless-metadata"), "1.0.0");
  // The regular file has to go first, since a link cannot be created over an existing name.
  fs::remove(hub("endless-metadata") / "metadata.json");
  fs::create_symlink("/dev/zero", hub("endless-metadata") / "metadata.json");
  versioned(hub("huge"), "1.0.0");
  // 2 << 20 is 2 MiB of body after a valid header. The name could be read from the first lines,
  // yet the skill is still left out because the file is over the cap.
  test::write_file(hub("huge") / "SKILL.md", "---\nname: huge\n---\n" + std::string(2 << 20, 'h'));
  versioned(hub("deep"), "1.0.0");
  // The text is well-formed JSON nested 5000 deep. It is there to strain a recursive parser, and
  // the listing has to survive it and report no metadata.
  test::write_file(hub("deep") / "metadata.json", std::string(5000, '[') + std::string(5000, ']'));
  versioned(outside(), "1.0.0");
  fs::create_directories(installed("devskill").parent_path());
  fs::create_directory_symlink(outside(), installed("devskill"));

  // The call runs under a time bound, so a listing that hangs shows up as an empty result and a
  // failed assertion, not as a test run that never ends.
  std::optional<test::CallOutcome> out =
      test::finish_within<test::CallOutcome>(test::kSpecialFileAnswer, [&] { return call("list_custom_skills"); });
  ASSERT_TRUE(out.has_value()) << "list_custom_skills did not answer";
  std::set<std::string> listed;
  for (const json& s : out->value) {
    listed.insert(s["dir_name"].get<std::string>());
    // Of the four skills listed, "deep" and "endless-metadata" have metadata that cannot be used.
    // They stay in the list with null in its place.
    if (s["dir_name"] != "fine" && s["dir_name"] != "devskill") {
      EXPECT_TRUE(s["metadata"].is_null()) << s.dump();
    }
  }
  // A SKILL.md that cannot be read drops the whole skill, so "pipe", "zero" and "huge" are
  // missing, while bad metadata costs a skill only its metadata.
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
    // If this script ran inside a user's folder it would delete my-work.md there, and the file it
    // leaves in the home folder gives away any run, wherever it happened.
    test::write_file(hub(name) / "uninstall.sh", "rm -f my-work.md; touch \"$HOME/uninstall-ran\"\n");
  }
  test::write_file(installed("notes") / "SKILL.md", "---\nname: notes\n---\n");
  // A tests folder and an install.sh are the kinds of entries that are stripped from the
  // application's own copies, so they would vanish if registration took this folder for one.
  test::write_file(installed("notes") / "tests" / "my-test.sh", "the user's");
  test::write_file(installed("notes") / "install.sh", "the user's");
  const fs::path roster = home() / ".tidewell" / "workspace" / "skills" / "roster";
  // The agent's copy is far behind the hub's 2.0.0, so leaving it alone is a decision about
  // ownership and not a sign that it is up to date.
  versioned(roster, "0.1.0");
  test::write_file(roster / "my-work.md", "the user's");
  versioned(outside(), "1.0.0");
  test::write_file(outside() / "my-work.md", "the user's");
  fs::create_directory_symlink(outside(), installed("devskill"));
  const fs::path memory_outside = home() / "my-skills" / "memory";
  // By its author this folder would count as managed by the application, so the clean-up below has
  // to stop at the link itself.
  test::write_file(memory_outside / "metadata.json", R"({"author":"mossling"})");
  fs::create_directory_symlink(memory_outside, installed("memory"));

  // Registration answers with success for a folder that already exists. The skill is usable where
  // it is, so nothing has to be copied.
  EXPECT_EQ(call("register_custom_skill", {{"skillName", "notes"}}).value["output"],
            "Skill \"notes\" already registered at " + installed("notes").string() + ".");
  EXPECT_EQ(test::tree(installed("notes")),
            (std::set<std::string>{"SKILL.md", "install.sh", "tests", "tests/my-test.sh"}));
  EXPECT_EQ(call("register_custom_skill", {{"skillName", "roster"}, {"agentId", "main"}}).value["output"],
            "Skill \"roster\" already registered for agent \"main\" at " + roster.string() + ".");
  EXPECT_EQ(test::read_file(roster / "my-work.md"), "the user's");

  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "devskill"}}).ok);
  // The answer to the call comes before the removal has ended, so the folder is looked at only
  // after the done event.
  wait_done();
  EXPECT_EQ(skill_events().back(), "done:0");
  // symlink_status looks at the link itself. A plain exists follows it and would also say false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed("devskill"))));
  EXPECT_EQ(test::tree(outside()), (std::set<std::string>{"SKILL.md", "metadata.json", "my-work.md"}));
  EXPECT_FALSE(fs::exists(home() / "uninstall-ran"));

  // The user's own folder goes as asked, without the hub's script in it.
  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "notes"}}).ok);
  // Events add up over the test and the first removal already sent one, so the second removal is
  // over when two have arrived.
  ASSERT_TRUE(app->wait_for_events("skill-op-done", 2, std::chrono::seconds(20)));
  EXPECT_EQ(skill_events().back(), "done:0");
  EXPECT_FALSE(fs::exists(installed("notes")));
  EXPECT_FALSE(fs::exists(home() / "uninstall-ran"));
  EXPECT_EQ(test::log_lines_containing("uninstall_custom_skill: " + installed("notes").string() +
                                       " — it was not installed from the hub by this application; removing it "
                                       "as asked, without running the hub's uninstall.sh")
                .size(),
            1u);

  EXPECT_EQ(call("cleanup_deprecated_skills").text, "[]");
  // The link and the file behind it are checked apart, since a clean-up could remove either one
  // without the other.
  EXPECT_TRUE(fs::is_symlink(installed("memory")));
  EXPECT_TRUE(fs::exists(memory_outside / "metadata.json"));
  EXPECT_FALSE(fs::exists(home() / "uninstall-ran"));
}


// Each way the user's own files were lost or hung on, through the commands
// the interface calls: the row sets the machine up, one call is made, and
// the call must answer in time with the files all still there.
TEST_F(SkillOwnership, TheUsersFilesSurviveWhateverTheHubShipsOrAnInstallDoes) {
  // With all of these excluded, the hub's versions leave no files to compare. An empty set of
  // files must not count as a match, or any folder of the same name would be claimed.
  const std::string excludes_all = R"("exclude":["SKILL.md","metadata.json","scripts","references"])";
  const fs::path agent_skills = home() / "wa" / "skills";
  std::optional<test::AccountStandin> account;
  struct Case {
    const char* what;
    // An ASSERT that fails in one of these functions leaves just the function, not the test, so
    // the loop still goes on to make the call.
    std::function<void()> arrange;
    const char* command;
    json args;
    std::string answer;  // the answer's JSON text, or the rejection
    int done = -1;       // the skill-op-done the call ends with; -1: no script runs
    fs::path kept;       // the folder that must hold exactly `kept_tree` afterwards
    std::set<std::string> kept_tree;
    std::pair<fs::path, std::string> kept_file;  // and this file this text
    std::string log_line;                        // a line the row must leave in the log
    std::chrono::milliseconds limit = 8s;        // the answer's time bound
  } cases[] = {
      {"a hub skill excluding everything does not claim the user's folder of its name",
       [&] {
         // Both hub versions are given the excluding metadata, so neither the previous nor the
         // current one offers a file that could show the folder to be the application's.
         test::write_file(hub("notes") / "metadata.json", R"({"version":"2.0.0",)" + excludes_all + "}");
         test::write_file(previous("notes") / "metadata.json", R"({"version":"1.0.0",)" + excludes_all + "}");
         test::write_file(installed("notes") / "SKILL.md", "---\nname: notes\n---\nmine\n");
         test::write_file(installed("notes") / "references" / "my-work.md", "the user's");
         test::write_file(installed("notes") / "scripts" / "run.sh", "echo mine");
       },
       "check_and_update_skill_versions", json::object(), "[]", -1, installed("notes"),
       {"SKILL.md", "references/", "references/my-work.md", "scripts/", "scripts/run.sh"},
       {installed("notes") / "references" / "my-work.md", "the user's"},
       "leaving " + installed("notes").string() + " alone — it was not installed from the hub by this application"},
      {"nor does registration adopt it and remove its tests and set-up notes",
       [&] {
         test::write_file(hub("jot") / "metadata.json", R"({"version":"2.0.0",)" + excludes_all + "}");
         test::write_file(installed("jot") / "SKILL.md", "---\nname: jot\n---\n");
         // These are the entries registration would strip from a copy it had adopted, so their
         // presence afterwards shows that the folder was not adopted.
         test::write_file(installed("jot") / "tests" / "my-test.sh", "the user's");
         test::write_file(installed("jot") / "setup.md", "the user's");
       },
       "register_custom_skill", {{"skillName", "jot"}},
       R"({"command":"register_custom_skill jot","output":"Skill \"jot\" already registered at )" +
           installed("jot").string() + R"(.","exit_code":0})",
       -1, installed("jot"), {"SKILL.md", "setup.md", "tests/", "tests/my-test.sh"},
       {installed("jot") / "tests" / "my-test.sh", "the user's"}, ""},
      {"a record outlives the folder it was written for",
       [&] {
         versioned(hub("good"), "1.0.0");
         ASSERT_TRUE(call("install_custom_skill", {{"skillName", "good"}}).ok);
         // Removing the folder by hand leaves its record in place. The new folder at the same path
         // is then judged by its files, not by the path alone.
         fs::remove_all(installed("good"));
         versioned(installed("good"), "1.0.0");
         // metadata.json still matches what was installed, so SKILL.md is the one recorded file
         // that differs, and the log line names it.
         test::write_file(installed("good") / "SKILL.md", "---\nname: my good\n---\n");
         test::write_file(installed("good") / "my-work.md", "the user's");
         versioned(hub("good"), "2.0.0");
       },
       "check_and_update_skill_versions", json::object(), "[]", -1, installed("good"),
       {"SKILL.md", "metadata.json", "my-work.md"}, {installed("good") / "my-work.md", "the user's"},
       "check_and_update_skill_versions: " + installed("good").string() +
           " was changed here (its file SKILL.md was changed); not updated"},
      {"a failing install into an agent's folder of the same name",
       [&] {
         test::write_file(test::gateway_config_path(home()),
                          R"({"agents":{"list":[{"id":"a","workspace":"~/wa"}]}})");
         // The script would end with 3, but the expected answer is the refusal and no done event
         // follows: the target is checked before any script starts.
         hub_skill("fails", "exit 3\n");
         test::write_file(agent_skills / "fails" / "my-own-notes.md", "the user's");
       },
       "install_custom_skill", {{"skillName", "fails"}, {"agentIds", {"a"}}},
       "Skill \"fails\" already exists at " + (agent_skills / "fails").string() +
           " and was not installed by Mossling; rename or remove it first",
       -1, agent_skills / "fails", {"my-own-notes.md"}, {agent_skills / "fails" / "my-own-notes.md", "the user's"},
       "install_custom_skill: refusing to install over " + (agent_skills / "fails").string()},
      {"a named pipe in the target",
       [&] {
         hub_skill("piped", "");
         fs::create_directories(installed("piped"));
         // The folder has to be refused without waiting on its pipe, so this row uses the tighter
         // bound for special files instead of the default of 8 seconds.
         ASSERT_EQ(::mkfifo((installed("piped") / "SKILL.md").c_str(), 0644), 0);
         test::write_file(installed("piped") / "my-notes.md", "the user's");
       },
       "install_custom_skill", {{"skillName", "piped"}},
       "Skill \"piped\" already exists at " + installed("piped").string() +
           " and was not installed by Mossling; rename or remove it first",
       -1, installed("piped"), {"SKILL.md?", "my-notes.md"}, {installed("piped") / "my-notes.md", "the user's"}, "",
       test::kSpecialFileAnswer},
      {"the user's memory folder without an author",
       [&] {
         // The script deletes whatever folder it is handed, so running it on the user's folder
         // would show at once as a missing tree.
         test::write_file(hub("memory") / "uninstall.sh", "rm -rf \"$1\"\n");
         // There is no author here, and the expected log line gives that as the reason: the name
         // "memory" alone does not make a folder the application's.
         test::write_file(installed("memory") / "metadata.json", R"({"version":"1.0"})");
         test::write_file(installed("memory") / "notes.md", "the user's");
       },
       "cleanup_deprecated_skills", json::object(), "[]", -1, installed("memory"), {"metadata.json", "notes.md"},
       {installed("memory") / "notes.md", "the user's"},
       "cleanup_deprecated_skills: skipping memory — not mossling-managed"},
      {"a successful install over the user's folder of the same name",
       [&] {
         hub_skill("diary", "");
         test::write_file(installed("diary") / "SKILL.md", "---\nname: my diary\n---\n");
       },
       "install_custom_skill", {{"skillName", "diary"}},
       "Skill \"diary\" already exists at " + installed("diary").string() +
           " and was not installed by Mossling; rename or remove it first",
       -1, installed("diary"), {"SKILL.md"}, {installed("diary") / "SKILL.md", "---\nname: my diary\n---\n"}, ""},
      {"a failing reinstall over the application's own copy",
       [&] {
         versioned(hub("again"), "1.0.0");
         test::write_file(hub("again") / "install.sh", "echo first\n");
         ASSERT_TRUE(call("install_custom_skill", {{"skillName", "again"}}).ok);
         // Waiting for the first install's event keeps it out of the count that the loop takes
         // after the set-up.
         ASSERT_TRUE(app->wait_for_events("skill-op-done", app->events_named("skill-op-done").size() + 1, 20s));
         versioned(hub("again"), "2.0.0");
         // The call itself is accepted and answers null; the failure arrives later as done 3. By
         // then the copy has to be back at 1.0.0, although the hub already offers 2.0.0.
         test::write_file(hub("again") / "install.sh", "exit 3\n");
       },
       "install_custom_skill", {{"skillName", "again"}}, "null", 3, installed("again"),
       {"SKILL.md", "metadata.json"}, {installed("again") / "metadata.json", R"({"version":"1.0.0"})"}, ""},
      {"a snapshot whose member beside the top-level folder unpacks to 48 GiB",
       [&] {
         timing().skill_hub_sync_limit = 3s;  // the download is a few MiB on loopback
         // 64 GiB lies above the member's 48 GiB, so the size cap cannot end the unpacking before
         // the 3 second limit does.
         skill_hub_limits().max_unpacked_bytes = 64ull << 30;  // only the deadline can stop it
         // The snapshot does not contain this skill's folder as far as the row is concerned; it is
         // here to show that a refused sync leaves the hub's present contents in place.
         versioned(hub("retired"), "1.0.0");
         const fs::path archive = home().parent_path() / "bomb.tar.gz";
         // Zeros decompress at several GiB a second: the member must be far
         // larger than the deadline lets through on a fast machine.
         test::write_zero_bomb_archive(archive, "bomb.bin", 48ull << 30);
         account.emplace(home().parent_path());
         account->set_knobs({{"ACCOUNT_FAKE_SNAPSHOT_FILE", archive.string()}});
       },
       "sync_skill_hub", {{"token", "owner-token"}},
       R"({"command":"sync_skill_hub","output":"The skill snapshot was refused: unpacking the snapshot ran past )"
       R"(the sync's time limit; the skill hub stays as it was","exit_code":1})",
       -1, hub("retired"), {"SKILL.md", "metadata.json"}, {hub("retired") / "metadata.json", R"({"version":"1.0.0"})"},
       "", 10s},
  };
  // The snapshot row raises these limits, and they are shared beyond this test, so the old values
  // are kept and put back after the loop.
  const SkillHubLimits saved_limits = skill_hub_limits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Counted after the set-up, because some rows install a skill there and those events do not
    // belong to the call under test.
    const std::size_t done_before = app->events_named("skill-op-done").size();
    const auto started = std::chrono::steady_clock::now();
    std::optional<test::CallOutcome> out =
        test::finish_within<test::CallOutcome>(c.limit, [&] { return call(c.command, c.args); });
    ASSERT_TRUE(out.has_value()) << "no answer within " << c.limit.count() << " ms";
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit);
    EXPECT_EQ(out->text, c.answer);
    if (c.done >= 0) {
      ASSERT_TRUE(app->wait_for_events("skill-op-done", done_before + 1, 20s));
      EXPECT_EQ(app->events_named("skill-op-done").back().payload, c.done);
    }
    // The total is checked for rows without a script too: done is -1 there, and the count must be
    // the same as before the call.
    EXPECT_EQ(app->events_named("skill-op-done").size(), done_before + (c.done >= 0 ? 1 : 0));
    ASSERT_TRUE(fs::is_directory(c.kept));
    // The whole tree is compared, so a file added to the user's folder fails the row just as a
    // lost one does.
    EXPECT_EQ(test::typed_tree(c.kept), c.kept_tree);
    EXPECT_EQ(test::read_file(c.kept_file.first), c.kept_file.second);
    // Replacing a copy must not leave the old one parked beside it. For "again" the name looked
    // for is ".again.previous", and symlink_status finds it even as a dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.kept.parent_path() / ("." + c.kept.filename().string() +
                                                                       ".previous"))));
    if (!c.log_line.empty()) {
      EXPECT_EQ(test::log_lines_containing(c.log_line).size(), 1u) << c.log_line;
    }
  }
  skill_hub_limits() = saved_limits;
}

// A copy is the application's by the files its install copied from the hub:
// what the skill or its install.sh writes there later (a note, a cache
// folder) is gained and changes nothing, nor does a new modification time;
// a copy one of whose own files was changed or removed is the user's
// changed copy. Each row makes one change to an installed copy, each column
// is one command the interface calls on it afterwards.
TEST_F(SkillOwnership, ACopyIsTheApplicationsByTheFilesItsInstallCopied) {
  enum class Change {
    gained_file,
    gained_cache,
    touched,
    changed,
    removed,
    old_record,
    old_record_gained,
    old_record_set_up,
    old_record_changed
  };
  // The update and the reinstall run on an ordinary skill with a newer version waiting. The
  // listing and the clean-up run on a deprecated name whose hub version stays the same.
  enum class Command { update, reinstall, uninstall, listing, cleanup };
  struct Row {
    const char* what;
    Change change;
    bool ours;    // the update and the reinstall replace it
    bool gained;  // it holds a file the install did not copy
  } rows[] = {
      {"a gained file", Change::gained_file, true, true},
      {"a gained cache folder", Change::gained_cache, true, true},
      {"a touched file", Change::touched, true, false},
      {"a changed file", Change::changed, false, false},
      {"a removed file", Change::removed, false, false},
      {"a record of an earlier build", Change::old_record, true, false},
      {"a record of an earlier build, then a gained file", Change::old_record_gained, true, true},
      {"a record of an earlier build over what its install.sh wrote", Change::old_record_set_up, true, true},
      {"a record of an earlier build, then a changed file", Change::old_record_changed, false, false},
  };
  // Writes three files that belong in a copy and two scripts that do not. The scripts leave marks
  // in the home folder, so a test can tell whether one ran without looking inside the copy.
  const auto version = [](const fs::path& dir, const std::string& v) {
    test::write_file(dir / "SKILL.md", "---\nname: x\ndescription: version " + v + "\n---\n");
    test::write_file(dir / "metadata.json", R"({"version":")" + v + "\"}");
    test::write_file(dir / "scripts" / "run.py", "print('" + v + "')\n");
    test::write_file(dir / "install.sh", "touch \"$HOME/set-up-" + v + "\"\n");
    test::write_file(dir / "uninstall.sh", "touch \"$HOME/uninstall-ran\"\n");
  };
  const auto change = [&](const fs::path& dir, const std::string& name, Change c) {
    switch (c) {
      case Change::gained_file:
        test::write_file(dir / "notes.md", "the skill's notes");
        break;
      case Change::gained_cache:
        // The cache sits inside a folder the hub ships, so a gained entry has to be recognised
        // below shipped folders and not just at the top of the copy.
        test::write_file(dir / "scripts" / "__pycache__" / "run.pyc", "bytecode");
        break;
      case Change::touched:
        // Contents stay the same while the time moves back 30 hours, which would fool a check
        // based on modification times.
        fs::last_write_time(dir / "SKILL.md", fs::last_write_time(dir / "SKILL.md") - std::chrono::hours(30));
        break;
      case Change::changed:
        test::write_file(dir / "SKILL.md", "---\nname: mine\n---\n");
        break;
      case Change::removed:
        // run.py is listed in the record, so its absence counts as a change by the user even
        // though nothing new was written.
        fs::remove(dir / "scripts" / "run.py");
        break;
      case Change::old_record:
      case Change::old_record_gained:
      case Change::old_record_set_up:
      case Change::old_record_changed: {
        // That build took its digest once install.sh had run.
        if (c == Change::old_record_set_up) test::write_file(dir / "config.json", "set up here");
        // As an earlier build wrote it: a digest of the whole folder, the
        // install.sh inline.
        const fs::path file = skill_install_records_path(home_text());
        // The install just made has written this file, so it can be parsed without a check for its
        // existence.
        json records = json::parse(test::read_file(file));
        // The whole entry is replaced, which drops the file listing the current install wrote and
        // leaves the digest as the record's only account of the contents.
        records["copies"][skill_record_key(dir)] = {{"skill", name},
                                                    {"origin", "installed"},
                                                    {"contents", *skill_copy_contents(dir)},
                                                    {"install_script", "touch \"$HOME/set-up-1.0.0\"\n"}};
        test::write_file(file, records.dump());
        // Written after the digest was taken, so the digest no longer matches the folder in either
        // of these two rows. They must still come out differently: a gained file keeps the copy
        // the application's, a changed SKILL.md does not.
        if (c == Change::old_record_gained) test::write_file(dir / "notes.md", "the skill's notes");
        if (c == Change::old_record_changed) test::write_file(dir / "SKILL.md", "---\nname: mine\n---\n");
        break;
      }
    }
  };
  for (const Row& row : rows) {
    // Nine rows by five commands make 45 runs, each from a fresh install, because most of the
    // commands replace or remove the copy.
    for (const Command command :
         {Command::update, Command::reinstall, Command::uninstall, Command::listing, Command::cleanup}) {
      const bool deprecated = command == Command::listing || command == Command::cleanup;
      const std::string name = deprecated ? "memory" : "ks";
      // The names are picked by the enum's numeric value, so they have to stay in the order in
      // which Command lists its members.
      constexpr std::array<const char*, 5> kCommands = {"update", "reinstall", "uninstall", "listing", "clean-up"};
      SCOPED_TRACE(std::string(row.what) + ", then " + kCommands[static_cast<std::size_t>(command)]);
      // Hub, previous hub and records all go, along with the copies and the mark of an earlier
      // uninstall. The recorded events are not cleared, which is why each run counts them before
      // it acts.
      fs::remove_all(home() / ".mossling");
      fs::remove_all(home() / ".tidewell" / "skills");
      fs::remove(home() / "uninstall-ran");
      version(hub(name), "1.0.0");
      const std::size_t installed_before = app->events_named("skill-op-done").size();
      ASSERT_TRUE(call("install_custom_skill", {{"skillName", name}}).ok);
      ASSERT_TRUE(app->wait_for_events("skill-op-done", installed_before + 1, 20s));
      ASSERT_TRUE(find_skill_copy(home_text(), installed(name)).has_value());
      change(installed(name), name, row.change);
      if (!deprecated) {
        // The sync keeps the hub it replaces.
        fs::create_directories(previous(name).parent_path());
        // A rename needs its target's parent folder to exist and, for a folder, no filled folder
        // in its place; the wipe at the start of the run sees to the second.
        fs::rename(hub(name), previous(name));
        version(hub(name), "2.0.0");
        // This name collides with the file that two of the rows gain, which forces the choice of a
        // ".local" name.
        test::write_file(hub(name) / "notes.md", "the new version's notes");
      }
      const std::size_t done_before = app->events_named("skill-op-done").size();
      const std::size_t said_before = app->events_named("skill-op-output").size();
      // Joins only the output sent since the change was made, so messages of the first install
      // cannot satisfy a check on the reinstall.
      const auto said = [&] {
        std::string text;
        const auto out = app->events_named("skill-op-output");
        for (std::size_t i = said_before; i < out.size(); ++i) text += out[i].payload.get<std::string>();
        return text;
      };
      // Used after both the update and the reinstall, so the two have to treat gained entries
      // alike. Rows without a gained entry go straight to the check of the record.
      const auto expect_carried = [&] {
        if (row.change == Change::gained_file || row.change == Change::old_record_gained) {
          EXPECT_EQ(test::read_file(installed(name) / "notes.md"), "the new version's notes");
          EXPECT_EQ(test::read_file(installed(name) / "notes.md.local"), "the skill's notes");
        }
        if (row.change == Change::old_record_set_up) {
          // The new version has nothing at this path, nor at the cache's, so these entries keep
          // their names and only notes.md moves aside.
          EXPECT_EQ(test::read_file(installed(name) / "config.json"), "set up here");
        }
        if (row.change == Change::gained_cache) {
          EXPECT_EQ(test::read_file(installed(name) / "scripts" / "__pycache__" / "run.pyc"), "bytecode");
        }
        std::optional<SkillCopyRecord> record = find_skill_copy(home_text(), installed(name));
        ASSERT_TRUE(record && record->files);
        // The new version ships six files. Without install.sh and uninstall.sh four remain:
        // SKILL.md, metadata.json, scripts/run.py and notes.md. A gained file counted by mistake
        // would make it five.
        EXPECT_EQ(record->files->size(), 4u) << "only the files copied from the hub are the application's";
      };
      // Just the rows that are not ours use this text. A changed file can be named from the
      // listing, but an earlier build's digest says only that something differs.
      const std::string changed_here =
          row.change == Change::changed              ? "its file SKILL.md was changed"
          : row.change == Change::old_record_changed ? "its files no longer match what this application installed"
                                                     : "its file scripts/run.py was removed";
      switch (command) {
        case Command::update: {
          test::CallOutcome out = call("check_and_update_skill_versions");
          ASSERT_TRUE(out.ok) << out.text;
          EXPECT_EQ(out.text, row.ours ? R"(["ks"])" : "[]");
          if (row.ours) {
            EXPECT_EQ(test::read_file(installed(name) / "metadata.json"), R"({"version":"2.0.0"})");
            expect_carried();
          } else {
            EXPECT_EQ(test::read_file(installed(name) / "metadata.json"), R"({"version":"1.0.0"})");
            EXPECT_EQ(test::log_lines_containing("check_and_update_skill_versions: " + installed(name).string() +
                                                 " was changed here (" + changed_here + "); not updated")
                          .size(),
                      1u);
          }
          break;
        }
        case Command::reinstall: {
          test::CallOutcome out = call("install_custom_skill", {{"skillName", name}});
          if (!row.ours) {
            // The reinstall was asked for, so it is refused with a message that says what changed
            // and what to do, where the update just logs the reason and moves on.
            EXPECT_EQ(out.text, "Skill \"ks\" at " + installed(name).string() + " was changed here (" + changed_here +
                                    "); rename or remove it first");
            EXPECT_EQ(test::read_file(installed(name) / "metadata.json"), R"({"version":"1.0.0"})");
            break;
          }
          ASSERT_TRUE(out.ok) << out.text;
          ASSERT_TRUE(app->wait_for_events("skill-op-done", done_before + 1, 20s));
          EXPECT_EQ(app->events_named("skill-op-done").back().payload, 0);
          EXPECT_EQ(test::read_file(installed(name) / "metadata.json"), R"({"version":"2.0.0"})");
          expect_carried();
          // Both sides are booleans, so the message must appear when notes.md was gained and must
          // be missing in the other rows.
          EXPECT_EQ(said().find("Kept \"notes.md\" of \"ks\" as \"notes.md.local\": the new version has a file of "
                                "that name.\n") != std::string::npos,
                    row.change == Change::gained_file || row.change == Change::old_record_gained)
              << said();
          break;
        }
        case Command::uninstall:
          // The user's changed copy is still the one its install.sh set up.
          ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", name}}).ok);
          ASSERT_TRUE(app->wait_for_events("skill-op-done", done_before + 1, 20s));
          EXPECT_EQ(app->events_named("skill-op-done").back().payload, 0);
          EXPECT_FALSE(fs::exists(installed(name)));
          // The hub's script runs in all nine rows, since each copy has an install record.
          // Removing a folder the application never installed skips it.
          EXPECT_TRUE(fs::exists(home() / "uninstall-ran"));
          break;
        case Command::listing: {
          // An application's deprecated copy is hidden; the user's is listed as theirs.
          test::CallOutcome out = call("list_custom_skills");
          std::vector<std::string> listed;
          for (const json& s : out.value) listed.push_back(s["dir_name"].get<std::string>() + ":" +
                                                          s["source"].get<std::string>());
          // A copy that only gained files is still hidden; one with a changed or removed file of
          // its own appears with the source "user".
          EXPECT_EQ(listed, row.ours ? std::vector<std::string>{} : std::vector<std::string>{"memory:user"});
          break;
        }
        case Command::cleanup: {
          // Nobody asked: only a copy holding exactly what was copied goes.
          const bool removed = row.ours && !row.gained;
          // This is true for two rows, the touched file and the plain record of an earlier build.
          // A gained file is enough to keep the copy, as it may be something the user wants.
          EXPECT_EQ(call("cleanup_deprecated_skills").text, removed ? R"(["memory"])" : "[]");
          EXPECT_EQ(fs::exists(installed(name)), !removed);
          // The script has to run when the copy goes and must not run when it stays, or a kept
          // copy would lose its set-up.
          EXPECT_EQ(fs::exists(home() / "uninstall-ran"), removed);
          break;
        }
      }
    }
  }
}

// What a copy gained meets the new version's entries of the same path, in
// the update and in the reinstall alike: a gained file or link where the new
// version has anything is kept beside it under a free ".local" name, a
// gained folder where the new version has a folder too stays where it is
// with what the skill keeps in it, what is gained in a folder the new
// version has a file in place of is kept below a free ".local" name of that
// folder, and what is gained in a folder the new version drops stays there;
// links and named pipes in a gained folder go along with it.
TEST_F(SkillOwnership, GainedEntriesMeetTheNewVersionsEntries) {
  const fs::path elsewhere = home() / "elsewhere";
  struct Row {
    const char* name;
    // The first and last may be empty, when a version ships nothing beyond the two common files.
    // The middle one is called without a check, so every row must provide it.
    std::function<void(const fs::path&)> v1_extra, gained, v2_extra;
    // The two files common to all versions are left out here and added before the comparison.
    std::set<std::string> after;
  } rows[] = {
      {"state", {},
       [](const fs::path& d) { test::write_file(d / "state" / "cache.json", "the skill's state"); },
       [](const fs::path& d) { test::write_file(d / "state" / "defaults.json", "{}"); },
       {"state/", "state/cache.json", "state/defaults.json"}},
      {"data", {}, [](const fs::path& d) { test::write_file(d / "data", "the skill's state"); },
       [](const fs::path& d) { test::write_file(d / "data" / "x.md", "new"); },
       {"data/", "data/x.md", "data.local"}},
      {"conf", {}, [](const fs::path& d) { test::write_file(d / "conf" / "a", "the skill's state"); },
       [](const fs::path& d) { test::write_file(d / "conf", "new"); },
       {"conf", "conf.local/", "conf.local/a"}},
      {"linked", {}, [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d / "out"); },
       [](const fs::path& d) { test::write_file(d / "out", "new"); },
       {"out", "out.local@"}},
      {"taken", {},
       [](const fs::path& d) {
         test::write_file(d / "notes.md", "the skill's state");
         // The first free name is already taken by an earlier kept file, so the next one has to
         // become "notes.md.local-2" and must not overwrite it.
         test::write_file(d / "notes.md.local", "kept before");
       },
       [](const fs::path& d) { test::write_file(d / "notes.md", "new"); },
       {"notes.md", "notes.md.local", "notes.md.local-2"}},
      {"filed", [](const fs::path& d) { test::write_file(d / "db" / "schema.sql", "old"); },
       [](const fs::path& d) {
         // The old schema.sql came from the hub and is dropped. rows.db and logs were gained, and
         // since "db" is now a file they move together below "db.local" with their layout
         // unchanged.
         test::write_file(d / "db" / "rows.db", "the skill's state");
         test::write_file(d / "db" / "logs" / "today", "the skill's log");
       },
       [](const fs::path& d) { test::write_file(d / "db", "new"); },
       {"db", "db.local/", "db.local/rows.db", "db.local/logs/", "db.local/logs/today"}},
      {"piped", {},
       [](const fs::path& d) {
         fs::create_directories(d / "run");
         // The pipe has to be carried along as an entry. Copying it by reading its contents would
         // block, as nothing writes to it.
         ASSERT_EQ(::mkfifo((d / "run" / "ctl").c_str(), 0600), 0);
         // The link points back at the folder that holds it, so a carry-over that followed links
         // would go round in circles.
         fs::create_directory_symlink(d / "run", d / "run" / "here");
       },
       {}, {"run/", "run/ctl|", "run/here@"}},
      {"dropped", [](const fs::path& d) { test::write_file(d / "old" / "a.md", "old"); },
       [](const fs::path& d) { test::write_file(d / "old" / "cache", "the skill's state"); }, {},
       {"old/", "old/cache"}},
  };
  const auto version = [](const fs::path& dir, const std::string& v) {
    test::write_file(dir / "SKILL.md", "---\nname: x\ndescription: version " + v + "\n---\n");
    test::write_file(dir / "metadata.json", R"({"version":")" + v + "\"}");
  };
  // The copy's entries by their own names ("/" after a folder, "@" after a link).
  const auto typed_tree = [](const fs::path& dir) {
    std::set<std::string> found;
    // The iterator does not follow links to folders by default, so the link back to "run" and the
    // one to the outside folder each give one entry.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      // Types are taken from the entry itself, so a link is never reported as the folder it points
      // to. A named pipe is marked with "|".
      const fs::file_status st = it->symlink_status();
      found.insert(it->path().lexically_relative(dir).string() +
                   (fs::is_directory(st) ? "/" : fs::is_symlink(st) ? "@" : fs::is_fifo(st) ? "|" : ""));
    }
    return found;
  };
  for (const bool reinstall : {false, true}) {
    SCOPED_TRACE(reinstall ? "reinstall" : "update");
    fs::remove_all(home() / ".mossling");
    fs::remove_all(home() / ".tidewell" / "skills");
    fs::remove_all(elsewhere);
    // A file behind the link shows at the end whether carrying the link over touched the folder it
    // leads to.
    test::write_file(elsewhere / "mine.txt", "the user's");
    for (const Row& row : rows) {
      version(hub(row.name), "1.0.0");
      if (row.v1_extra) row.v1_extra(hub(row.name));
      const std::size_t done = app->events_named("skill-op-done").size();
      ASSERT_TRUE(call("install_custom_skill", {{"skillName", row.name}}).ok);
      ASSERT_TRUE(app->wait_for_events("skill-op-done", done + 1, 20s));
      // The entries are added after the done event, once the install has written its record, so
      // they count as gained and not as shipped.
      row.gained(installed(row.name));
      // The hub folder is emptied first so that files of the old version do not stay in the new
      // one. In "filed" it is also needed because a file "db" cannot be written where a folder of
      // that name stands.
      fs::remove_all(hub(row.name));
      version(hub(row.name), "2.0.0");
      if (row.v2_extra) row.v2_extra(hub(row.name));
    }
    if (!reinstall) {
      // A single update handles all eight rows, while the reinstall further down goes skill by
      // skill. Both end in the same checks.
      test::CallOutcome out = call("check_and_update_skill_versions");
      ASSERT_TRUE(out.ok) << out.text;
      std::set<std::string> updated;
      for (const json& name : out.value) updated.insert(name.get<std::string>());
      EXPECT_EQ(updated,
                (std::set<std::string>{"state", "data", "conf", "linked", "taken", "filed", "piped", "dropped"}));
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      if (reinstall) {
        const std::size_t done = app->events_named("skill-op-done").size();
        ASSERT_TRUE(call("install_custom_skill", {{"skillName", row.name}}).ok);
        ASSERT_TRUE(app->wait_for_events("skill-op-done", done + 1, 20s));
        EXPECT_EQ(app->events_named("skill-op-done").back().payload, 0);
      }
      std::set<std::string> want = row.after;
      want.insert({"SKILL.md", "metadata.json"});
      EXPECT_EQ(typed_tree(installed(row.name)), want);
      EXPECT_EQ(test::read_file(installed(row.name) / "metadata.json"), R"({"version":"2.0.0"})");
      std::optional<SkillCopyRecord> record = find_skill_copy(home_text(), installed(row.name));
      ASSERT_TRUE(record && record->files);
      std::set<std::string> own;
      for (const auto& [rel, digest] : *record->files) own.insert(rel);
      std::set<std::string> shipped;
      // The tree lists folders as well as files while a record lists files only, so folders are
      // filtered out before the two are compared.
      for (const std::string& rel : test::tree(hub(row.name)))
        if (fs::is_regular_file(hub(row.name) / rel)) shipped.insert(rel);
      EXPECT_EQ(own, shipped) << "only the new version's files are the application's";
    }
    // The tree comparison covers names only. These reads show that each entry kept its own
    // contents, and that a kept file and the new version's file were not swapped.
    EXPECT_EQ(test::read_file(installed("state") / "state" / "cache.json"), "the skill's state");
    EXPECT_EQ(test::read_file(installed("data") / "data.local"), "the skill's state");
    EXPECT_EQ(test::read_file(installed("conf") / "conf.local" / "a"), "the skill's state");
    // The link itself was moved aside and still has its original target; it was not replaced by a
    // copy of the folder behind it.
    EXPECT_EQ(fs::read_symlink(installed("linked") / "out.local"), elsewhere);
    EXPECT_EQ(test::read_file(installed("taken") / "notes.md.local"), "kept before");
    EXPECT_EQ(test::read_file(installed("taken") / "notes.md.local-2"), "the skill's state");
    EXPECT_EQ(test::read_file(installed("filed") / "db.local" / "rows.db"), "the skill's state");
    EXPECT_EQ(test::entries(elsewhere), std::set<std::string>{"mine.txt"});
  }
}

}  // namespace
}  // namespace mossling
