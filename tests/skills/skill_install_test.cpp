/*
 * Drives installs and uninstalls of custom skills through the application's commands and follows
 * them by the events sent to the page. An install copies the skill to each target, runs install.sh
 * there, streams its lines and ends with one done or error event; an uninstall runs the hub's
 * uninstall.sh and then removes the folder. One shared slot keeps the two from overlapping.
 * Scripts answer later than the command that started them, so tests wait for events or marker
 * files before they look at the disk.
 */
#include "skills/skill_install.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "folder_entries.hpp"
#include "skill_script_fixture.hpp"
#include "skills/skill_installs.hpp"
#include "support/eventually.hpp"
#include "support/gateway_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SkillInstall : public test::SkillScriptTest {};

TEST_F(SkillInstall, WithoutInstallScriptCopiesAndEndsBeforeAnswering) {
  hub_skill("notes", "");
  test::CallOutcome out = call("install_custom_skill", {{"skillName", "notes"}});
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value, json(nullptr));
  // The events are read without waiting: with no script to run, the done event must already be
  // there when the command returns.
  EXPECT_EQ(skill_events(),
            (std::vector<std::string>{"out:Skill \"notes\" copied (no install.sh, nothing to run).\n",
                                      "done:0"}));
  EXPECT_TRUE(fs::is_regular_file(installed("notes") / "SKILL.md"));
  EXPECT_FALSE(fs::exists(installed("notes") / "fixtures"));  // the skill's own exclude
  EXPECT_FALSE(fs::exists(installed("notes") / "SETUP.md"));  // scaffolding removed
  EXPECT_FALSE(fs::exists(installed("notes") / "tests"));
  EXPECT_TRUE(slot_empty());
}

// A refused install must send no event and give the slot back. A slot left filled would make each
// later install fail as if one were still running.
TEST_F(SkillInstall, Rejections) {
  hub_skill("notes", "");
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"skillName", "../x"}}, "Invalid skill name \"../x\": only [a-zA-Z0-9_-] allowed"},
      {{{"skillName", "absent"}}, "Skill \"absent\" not found in skills/"},
      {{{"skillName", "notes"}, {"agentIds", {"ghost"}}},
       "Agent 'ghost' not found: no tidewell.json config"},
      {json::object(), "invalid args `skillName` for command `install_custom_skill`: command "
                        "install_custom_skill missing required key skillName"},
  };
  for (const Case& c : cases) {
    test::CallOutcome out = call("install_custom_skill", c.args);
    EXPECT_FALSE(out.ok) << c.args.dump();
    EXPECT_EQ(out.text, c.error);
  }
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(slot_empty());
}

TEST_F(SkillInstall, StreamsEveryLineBeforeDoneAndKeepsTheLogShort) {
  const std::string long_line(150, 'a');
  // The script prints a CRLF line, a line with a byte that is not valid UTF-8, a line of 150
  // characters, one on stderr and a last one without a newline.
  hub_skill("notes",
            "printf 'one\\r\\ntwo\\n'\nprintf '\\377bad\\n'\necho " + long_line +
                "\necho warn >&2\nprintf 'last'\n");
  test::CallOutcome out = call("install_custom_skill", {{"skillName", "notes"}});
  ASSERT_TRUE(out.ok) << out.text;
  wait_done();
  std::vector<std::string> events = skill_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "out:Running install.sh for \"notes\"...\n");
  EXPECT_EQ(events[1], "out:Working directory: " + installed("notes").string() + "\n");
  EXPECT_EQ(events.back(), "done:0");
  // Cuts off the two opening lines and the done event, which leaves the script's own output. The
  // line with the invalid byte is expected to be missing, CRLF becomes a plain newline, and the
  // unterminated `last` gets one.
  std::vector<std::string> lines(events.begin() + 2, events.end() - 1);
  std::erase(lines, "out:warn\n");  // stderr interleaves as it happens
  EXPECT_EQ(lines, (std::vector<std::string>{"out:one\n", "out:two\n", "out:" + long_line + "\n",
                                             "out:last\n"}));
  // The log shortens a line to 100 characters, while the page gets the whole 150. The number is 3
  // because the line with the invalid byte is not counted: `one` is 1 and `two` is 2.
  EXPECT_EQ(test::log_lines_containing("install_custom_skill: stdout[3]: " +
                                       std::string(100, 'a') + "...")
                .size(),
            1u);
  EXPECT_EQ(test::log_lines_containing("install_custom_skill: shell_cmd=cd '" +
                                       installed("notes").string() + "' && bash install.sh")
                .size(),
            1u);
  EXPECT_FALSE(fs::exists(installed("notes") / "install.sh"));
  EXPECT_TRUE(slot_empty());
}

// A script may print without end: every line reaches the page, and our log
// keeps a sample (the first 100, then every 1,000th) and the total.
TEST_F(SkillInstall, TheLogKeepsASampleOfTheScriptsLines) {
  hub_skill("notes", "seq 1 2500\n");
  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "notes"}}).ok);
  wait_done();
  // Two opening lines, 2,500 lines of output and one done event make 2,503.
  EXPECT_EQ(skill_events().size(), 2u + 2500u + 1u);
  std::vector<std::string> logged;
  for (const json& line : test::log_lines_containing("install_custom_skill: stdout["))
    logged.push_back(line["m"].get<std::string>());
  std::vector<std::string> sampled;
  for (int i : {1, 2, 99, 100, 1000, 2000})
    sampled.push_back(fmt::format("install_custom_skill: stdout[{0}]: {0}", i));
  ASSERT_EQ(logged.size(), 102u);
  for (const std::string& line : sampled)
    EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
  EXPECT_EQ(test::log_lines_containing("install_custom_skill: stdout complete, total lines=2500").size(), 1u);
}

TEST_F(SkillInstall, AFailingTargetRemovesItAndEveryLaterOne) {
  test::write_file(test::gateway_config_path(home()),
                   R"({"agents":{"list":[{"id":"a","workspace":"~/wa"},)"
                   R"({"id":"b","workspace":"~/wb"},{"id":"c","workspace":"~/wc"}]}})");
  // Each run leaves a marker named after its workspace: from `~/wa/skills/notes`, going up two
  // folders gives `wa` and so `ran-wa`. The script then fails with code 3 in the second workspace.
  hub_skill("notes", "touch \"$HOME/ran-$(basename $(dirname $(dirname \"$PWD\")))\"\n"
                     "case \"$PWD\" in */wb/*) exit 3;; esac\n");
  test::CallOutcome out =
      call("install_custom_skill", {{"skillName", "notes"}, {"agentIds", {"a", "b", "c"}}});
  ASSERT_TRUE(out.ok) << out.text;
  wait_done();
  const fs::path wa = home() / "wa" / "skills" / "notes";
  // No third pair of lines appears, and the done event carries the failing script's own code. The
  // target that succeeded before it is kept.
  EXPECT_EQ(skill_events(),
            (std::vector<std::string>{"out:Running install.sh for \"notes\" [1/3]...\n",
                                      "out:Working directory: " + wa.string() + "\n",
                                      "out:Running install.sh for \"notes\" [2/3]...\n",
                                      "out:Working directory: " +
                                          (home() / "wb" / "skills" / "notes").string() + "\n",
                                      "done:3"}));
  EXPECT_TRUE(fs::exists(wa / "SKILL.md"));
  EXPECT_FALSE(fs::exists(wa / "install.sh"));
  EXPECT_FALSE(fs::exists(home() / "wb" / "skills" / "notes"));
  EXPECT_FALSE(fs::exists(home() / "wc" / "skills" / "notes"));
  EXPECT_TRUE(fs::exists(home() / "ran-wa"));
  // Without this marker the third script cannot have run, so its folder was cleared away and not
  // undone by a script.
  EXPECT_FALSE(fs::exists(home() / "ran-wc"));
  EXPECT_TRUE(slot_empty());
}

TEST_F(SkillInstall, AScriptThatCannotStartEndsTheInstallWithOneError) {
  test::write_file(test::gateway_config_path(home()),
                   R"({"agents":{"list":[{"id":"a","workspace":"~/wa"},{"id":"b","workspace":"~/wb"}]}})");
  // The first script takes away the folder the second would start in.
  hub_skill("notes", "rm -rf \"$HOME/wb/skills/notes\"\n");
  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "notes"}, {"agentIds", {"a", "b"}}}).ok);
  // This install ends with an error event and no done event, so waiting for done would run into
  // the time limit.
  ASSERT_TRUE(app->wait_for_events("skill-op-error", 1, 20s));
  // The slot may be emptied a moment after the event is sent, hence the polling.
  ASSERT_TRUE(test::eventually([&] { return slot_empty(); }));
  const fs::path wa = home() / "wa" / "skills" / "notes";
  const fs::path wb = home() / "wb" / "skills" / "notes";
  EXPECT_EQ(skill_events(),
            (std::vector<std::string>{
                "out:Running install.sh for \"notes\" [1/2]...\n",
                "out:Working directory: " + wa.string() + "\n",
                "out:Running install.sh for \"notes\" [2/2]...\n",
                "out:Working directory: " + wb.string() + "\n",
                "error:Failed to spawn install.sh: No such file or directory (os error 2)"}));
  EXPECT_TRUE(fs::exists(wa / "SKILL.md"));  // the first target stays installed
}

TEST_F(SkillInstall, ASecondInstallWhileOneRunsIsRefused) {
  // Holds the install open until the test creates `go`, so the second call is sure to meet a
  // running install.
  hub_skill("slow", "touch \"$HOME/started\"\nwhile [ ! -e \"$HOME/go\" ]; do sleep 0.05; done\n");
  hub_skill("other", "");
  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "slow"}}).ok);
  test::CallOutcome second = call("install_custom_skill", {{"skillName", "other"}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text,
            "Another skill install is in progress (\"slow\"); wait for it to finish or cancel it");
  // The refusal has to come before the copy, or a folder would be left that no install accounts
  // for.
  EXPECT_FALSE(fs::exists(installed("other")));
  test::write_file(home() / "go", "");
  wait_done();
  EXPECT_TRUE(slot_empty());
  // This also shows that the slot is usable again after the first install has ended.
  EXPECT_TRUE(call("install_custom_skill", {{"skillName", "other"}}).ok);
}

// An install.sh that takes its own folder away has not installed anything:
// the install fails instead of reporting a copy that is not there.
TEST_F(SkillInstall, AnInstallWhoseCopyIsGoneAfterItsScriptFails) {
  // The script itself ends with 0, so the code of 1 in the done event comes from the check for the
  // folder afterwards.
  hub_skill("notes", "rm -rf \"$PWD\"\n");
  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "notes"}}).ok);
  wait_done();
  EXPECT_EQ(skill_events(),
            (std::vector<std::string>{"out:Running install.sh for \"notes\"...\n",
                                      "out:Working directory: " + installed("notes").string() + "\n",
                                      "out:The install of \"notes\" failed: " + installed("notes").string() +
                                          " is no longer there after its install.sh\n",
                                      "done:1"}));
  EXPECT_FALSE(fs::exists(installed("notes")));
  // A record without its folder would claim a copy that does not exist.
  EXPECT_FALSE(find_skill_copy(home().string(), installed("notes")).has_value());
  EXPECT_TRUE(slot_empty());
}

// While an install runs, no uninstall starts (of that skill or another: the
// events name no skill), and while an uninstall runs, no install starts, the
// skill is not registered (its uninstall.sh could still undo that) and a
// cancel has nothing to stop. Each refusal leaves everything as it was.
TEST_F(SkillInstall, AnInstallAndAnUninstallNeverRunTogether) {
  timing().skill_uninstall_limit = 20s;  // the held uninstall.sh stays within its bound
  // `started` tells the test that the script is running, and `go` lets it end. The same text
  // serves first as install.sh and then as uninstall.sh.
  const std::string hold = "touch \"$HOME/started\"\nwhile [ ! -e \"$HOME/go\" ]; do sleep 0.05; done\n";
  hub_skill("notes", hold);
  hub_skill("weather", "", "echo cleaning\n");
  test::write_file(installed("weather") / "SKILL.md", "x");
  record_skill_copy(home().string(), installed("weather"), "weather", CopyOrigin::installed);

  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "notes"}}).ok);
  // Waits until the script itself runs, so the refusals below are tested in the middle of the
  // install and not at its start.
  ASSERT_TRUE(test::eventually([] { return fs::exists(home() / "started"); }));
  for (const char* name : {"notes", "weather"}) {
    test::CallOutcome out = call("uninstall_custom_skill", {{"skillName", name}});
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.text, fmt::format("Cannot uninstall \"{}\" while the install of \"notes\" is in progress; "
                                    "wait for it to finish or cancel it",
                                    name));
  }
  EXPECT_TRUE(fs::exists(installed("weather") / "SKILL.md"));
  test::write_file(home() / "go", "");
  wait_done();
  EXPECT_EQ(skill_events().back(), "done:0");
  EXPECT_TRUE(fs::is_regular_file(installed("notes") / "SKILL.md"));
  EXPECT_TRUE(slot_empty());

  // Both markers must go before the second round. An old `started` would end the wait too early,
  // and an old `go` would let the script finish at once.
  fs::remove(home() / "started");
  fs::remove(home() / "go");
  hub_skill("notes", "", hold);
  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "notes"}}).ok);
  ASSERT_TRUE(test::eventually([] { return fs::exists(home() / "started"); }));
  test::CallOutcome install = call("install_custom_skill", {{"skillName", "weather"}});
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.text,
            "Cannot install \"weather\" while the uninstall of \"notes\" is in progress; wait for it to finish");
  // Registering is refused with a text of its own that names the folder, as it is neither an
  // install nor an uninstall.
  EXPECT_EQ(call("register_custom_skill", {{"skillName", "notes"}}).text,
            "Skill \"notes\" at " + installed("notes").string() +
                " is being changed by another operation right now; try again once it has finished");
  // The running uninstall is not an install, so cancelling answers normally with exit code 1 and
  // leaves the script alone.
  EXPECT_EQ(call("cancel_skill_install", json::object()).value,
            (json{{"command", "cancel_skill_install"}, {"output", "No install in progress"}, {"exit_code", 1}}));
  test::write_file(home() / "go", "");
  // The count runs over the whole test: the first done event belongs to the install of `notes`,
  // the second to this uninstall.
  ASSERT_TRUE(app->wait_for_events("skill-op-done", 2, 20s));
  EXPECT_EQ(skill_events().back(), "done:0");
  EXPECT_FALSE(fs::exists(installed("notes")));
  EXPECT_TRUE(slot_empty());
  EXPECT_TRUE(call("install_custom_skill", {{"skillName", "weather"}}).ok);
}

TEST_F(SkillInstall, UninstallRunsTheHubScriptThenRemovesTheFolder) {
  // The script fails with code 2 on purpose. The code reaches the page, but the folder is removed
  // all the same. `$PWD` in its output shows that it runs inside the installed copy.
  hub_skill("notes", "", "echo \"cleaning in $PWD\"\nprintf 'no newline'\nexit 2\n");
  test::write_file(installed("notes") / "SKILL.md", "x");
  record_skill_copy(home().string(), installed("notes"), "notes", CopyOrigin::installed);
  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "notes"}}).ok);
  wait_done();
  EXPECT_EQ(skill_events(),
            (std::vector<std::string>{"out:cleaning in " + installed("notes").string() + "\n",
                                      "out:no newline\n", "done:2"}));
  EXPECT_FALSE(fs::exists(installed("notes")));

  // Not installed: rejected, no event.
  test::CallOutcome out = call("uninstall_custom_skill", {{"skillName", "notes"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "Skill \"notes\" is not installed at " + installed("notes").string());
  // Still one event, the one from the uninstall that went through.
  EXPECT_EQ(app->events_named("skill-op-done").size(), 1u);
}

// An uninstall's script has a bound, and what it leaves holding its output
// the cancel's grace time: either is stopped with all it started, the page
// is told, and the uninstall ends with a failing code.
TEST_F(SkillInstall, AnUninstallScriptIsBounded) {
  // The two limits meet one case each. `lingering` ends at once but leaves a background process
  // holding its output for 25 s, far past the 2 s of grace. `hanging` never ends by itself and is
  // stopped at 3 s.
  timing().skill_cancel_grace = 2s;  // room for the login shell to start under load
  timing().skill_uninstall_limit = 3s;
  struct Case {
    std::string name;
    std::string script;
    std::string told;
  };
  const Case cases[] = {
      {"lingering", "(echo $BASHPID > \"$HOME/pid-lingering\"; sleep 25; echo late) &\necho cleaning\n",
       "uninstall.sh left a process running that held its output past 2 s; it was stopped\n"},
      {"hanging", "echo $$ > \"$HOME/pid-hanging\"\necho cleaning\nwhile :; do sleep 0.05; done\n",
       "uninstall.sh ran longer than 3 s and was stopped\n"},
  };
  std::size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Events pile up over both cases, so the ones sent before this case are cut off before
    // comparing.
    const std::size_t before = skill_events().size();
    hub_skill(c.name, "", c.script);
    test::write_file(installed(c.name) / "SKILL.md", "x");
    record_skill_copy(home().string(), installed(c.name), c.name, CopyOrigin::installed);
    ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", c.name}}).ok);
    EXPECT_TRUE(app->wait_for_events("skill-op-done", ++ended, 20s)) << "the uninstall did not end";
    std::vector<std::string> events = skill_events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    std::erase(events, "out:Terminated\n");  // bash's own note on a killed sleep
    EXPECT_EQ(events, (std::vector<std::string>{"out:cleaning\n", "out:" + c.told, "done:1"}));
    // The folder goes even though the script had to be stopped.
    EXPECT_FALSE(fs::exists(installed(c.name)));
    // Signal 0 sends nothing and merely asks whether the process exists. A result other than 0
    // means it is gone, which may take a moment after the kill.
    const pid_t left = std::stoi(test::read_file(home() / ("pid-" + c.name)));
    if (!test::eventually([&] { return ::kill(left, 0) != 0; })) {
      ADD_FAILURE() << "what the script started still runs";
      ::kill(left, SIGKILL);
    }
  }
  EXPECT_TRUE(slot_empty());
}

// An uninstall moves the skill out of its place in one step before its files
// go: stopped while they go, it leaves no half skill that is still listed and
// that an install would refuse as the user's; the next install clears what is
// left and goes through.
TEST_F(SkillInstall, AnUninstallStoppedWhileItsFilesGoLeavesNoHalfSkill) {
  hub_skill("notes", "echo set up\n");
  const fs::path skills = installed("notes").parent_path();
  // Lists what an uninstall left under the hidden name it moves a folder to. The end of that name
  // varies, so the prefix alone is compared.
  auto hidden_left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(skills))
      if (entry.path().filename().string().starts_with(".notes.removing-")) names.push_back(entry.path().filename().string());
    return names;
  };
  test::write_file(installed("notes") / "SKILL.md", "x");
  test::write_file(installed("notes") / "data" / "a", "1");
  record_skill_copy(home().string(), installed("notes"), "notes", CopyOrigin::installed);
  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "notes"}}).ok);
  ASSERT_TRUE(app->wait_for_events("skill-op-done", 1, 20s));
  EXPECT_FALSE(fs::exists(installed("notes")));
  EXPECT_EQ(hidden_left(), std::vector<std::string>{});

  // What a stop while the files went leaves: the folder out of its place,
  // half gone, its record not yet forgotten; no skill of its own.
  test::write_file(installed("notes") / "data" / "a", "1");
  // The record is written while the folder is in place and the folder is taken away afterwards.
  // That leaves a record pointing at nothing beside a half-removed hidden folder, which is the
  // state after a stop.
  record_skill_copy(home().string(), installed("notes"), "notes", CopyOrigin::installed);
  test::write_file(skills / ".notes.removing-0123456789ab" / "SKILL.md", "---\nname: notes\n---\n");
  fs::remove_all(installed("notes"));
  test::CallOutcome listed = call("list_custom_skills");
  ASSERT_TRUE(listed.ok) << listed.error();
  for (const json& skill : listed.value) EXPECT_NE(skill["dir_name"], ".notes.removing-0123456789ab") << "listed as a skill";
  EXPECT_TRUE(call("install_custom_skill", {{"skillName", "notes"}}).ok);
  ASSERT_TRUE(app->wait_for_events("skill-op-done", 2, 20s));
  EXPECT_EQ(skill_events().back(), "done:0");
  EXPECT_TRUE(fs::exists(installed("notes") / "SKILL.md"));
  // The install must have removed the hidden folder, although it was made under another name than
  // the one being installed.
  EXPECT_EQ(hidden_left(), std::vector<std::string>{});
}

// There is no record of this copy either, so an uninstall needs neither the hub nor a record to
// remove a folder.
TEST_F(SkillInstall, UninstallWithoutAHubScriptOnlyRemoves) {
  test::write_file(installed("gone") / "SKILL.md", "x");  // no hub at all
  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "gone"}}).ok);
  wait_done();
  EXPECT_EQ(skill_events(), (std::vector<std::string>{"done:0"}));
  EXPECT_FALSE(fs::exists(installed("gone")));
}

// The install.sh that set a copy up is kept once, in a file named by its
// digest that every copy set up by it shares: a large one installed for
// many agents never swells the records past their cap (which would make
// every copy the user's), and the file goes once no record names it.
TEST_F(SkillInstall, AKeptInstallScriptIsOneFileSharedByItsCopies) {
  // Forty copies with a script of 256,000 bytes of filler would put over 10 million bytes into the
  // records if each one kept its own text.
  constexpr int kAgents = 40;
  json agents = json::array();
  json ids = json::array();
  for (int i = 0; i < kAgents; ++i) {
    agents.push_back({{"id", fmt::format("a{}", i)}, {"workspace", fmt::format("~/w{}", i)}});
    ids.push_back(fmt::format("a{}", i));
  }
  test::write_file(test::gateway_config_path(home()), json{{"agents", {{"list", agents}}}}.dump());
  // The filler stands behind `#`, so the shell runs `true` and ignores the rest. The letter
  // changes the content and with it the digest.
  const auto script = [](char fill) {
    std::string text = "true\n# ";
    text.append(250 << 10, fill);
    return text.append("\n");
  };
  const fs::path kept = home() / ".mossling" / "skill-install-scripts";
  const fs::path records = skill_install_records_path(home().string());
  // The second round installs over the first with a different script. The file of `a` is then
  // named by no record and has to go, which is why one file is expected both times.
  for (const char fill : {'a', 'b'}) {
    SCOPED_TRACE(std::string("install.sh of ") + fill);
    hub_skill("notes", script(fill));
    // Done events from earlier rounds are still counted, so the wait is for one more than there
    // were.
    const std::size_t done = app->events_named("skill-op-done").size();
    ASSERT_TRUE(call("install_custom_skill", {{"skillName", "notes"}, {"agentIds", ids}}).ok);
    ASSERT_TRUE(app->wait_for_events("skill-op-done", done + 1, 60s));
    EXPECT_EQ(skill_events().back(), "done:0");
    ASSERT_EQ(test::entries(kept).size(), 1u) << "one file for every copy, none left of the script before";
    EXPECT_EQ(test::read_file(kept / *test::entries(kept).begin()), script(fill));
    // The bound of 262,144 bytes is barely more than one script, so the records cannot hold the
    // text even twice.
    EXPECT_LT(fs::file_size(records), 256u << 10);
    for (int i = 0; i < kAgents; ++i) {
      const fs::path copy = home() / fmt::format("w{}", i) / "skills" / "notes";
      // Reading a record back gives the full script text, although it is kept in the shared file
      // and not in the records.
      std::optional<SkillCopyRecord> record = find_skill_copy(home().string(), copy);
      ASSERT_TRUE(record.has_value()) << copy;
      EXPECT_EQ(record->set_up.install_script, script(fill));
    }
  }
  // One copy gone, the file stays for the others.
  const std::size_t done = app->events_named("skill-op-done").size();
  ASSERT_TRUE(call("uninstall_custom_skill", {{"skillName", "notes"}, {"agentId", "a0"}}).ok);
  ASSERT_TRUE(app->wait_for_events("skill-op-done", done + 1, 20s));
  EXPECT_FALSE(fs::exists(home() / "w0" / "skills" / "notes"));
  ASSERT_EQ(test::entries(kept).size(), 1u);
  // Thirty-nine records still name the file, so another copy must still find its script after `a0`
  // has lost its own.
  EXPECT_EQ(find_skill_copy(home().string(), home() / "w1" / "skills" / "notes")->set_up.install_script,
            script('b'));
}

}  // namespace
}  // namespace mossling
