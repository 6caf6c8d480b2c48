#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "folder_entries.hpp"
#include "skill_script_fixture.hpp"
#include "support/eventually.hpp"
#include "support/gateway_config.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SkillCancel : public test::SkillScriptTest {
 protected:
  // Starts the install and waits until its script has written `started`.
  void start_install(const json& args) {
    ASSERT_TRUE(call("install_custom_skill", args).ok);
    ASSERT_TRUE(test::eventually([] { return fs::exists(home() / "started"); }));
  }
  // The install body has seen the cancel and ended without an event.
  static bool body_saw_cancel() {
    return !test::log_lines_containing("install_custom_skill: process was cancelled").empty();
  }
  test::CallOutcome cancel() { return call("cancel_skill_install", json::object()); }
  static json answer(const std::string& output, int code) {
    return {{"command", "cancel_skill_install"}, {"output", output}, {"exit_code", code}};
  }
};

TEST_F(SkillCancel, NothingRunning) {
  EXPECT_EQ(cancel().value, answer("No install in progress", 1));
  hub_skill("quick", "echo hi\n");
  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "quick"}}).ok);
  wait_done();
  ASSERT_TRUE(test::eventually([&] { return slot_empty(); }));
  EXPECT_EQ(cancel().value, answer("No install in progress", 1));
  EXPECT_TRUE(fs::exists(installed("quick") / "SKILL.md"));  // a finished install stays
}

// The script and a background child it started both get SIGTERM; the hub's
// uninstall.sh cleans the folder whose script ran (an agent's, not the
// gateway-wide copy of the same skill), the folder goes, the agent target
// that had not run yet goes too, and the install ends without an event.
TEST_F(SkillCancel, StopsTheScriptGroupAndCleansTheTargetThatRan) {
  test::write_file(test::gateway_config_path(home()),
                   R"({"agents":{"list":[{"id":"a","workspace":"~/wa"},{"id":"b","workspace":"~/wb"}]}})");
  test::write_file(installed("notes") / "SKILL.md", "gateway-wide copy");
  hub_skill("notes",
            "(trap 'echo bg > \"$HOME/bg-got-term\"; exit 0' TERM; touch \"$HOME/bg-ready\";\n"
            " while :; do sleep 0.05; done) &\n"
            "trap 'echo main > \"$HOME/main-got-term\"; exit 143' TERM\n"
            "while [ ! -e \"$HOME/bg-ready\" ]; do sleep 0.02; done\n"
            "echo working\ntouch \"$HOME/started\"\nwhile :; do sleep 0.05; done\n",
            "echo \"cleaning $PWD\"\n");
  start_install({{"skillName", "notes"}, {"agentIds", {"a", "b"}}});
  const fs::path wa = home() / "wa" / "skills" / "notes";
  const fs::path wb = home() / "wb" / "skills" / "notes";

  EXPECT_EQ(cancel().value, answer("Cancelled install of \"notes\"", 0));
  EXPECT_TRUE(fs::exists(home() / "bg-got-term"));
  EXPECT_TRUE(fs::exists(home() / "main-got-term"));
  EXPECT_FALSE(fs::exists(wa));
  EXPECT_TRUE(fs::exists(installed("notes") / "SKILL.md"));
  EXPECT_TRUE(slot_empty());
  ASSERT_TRUE(test::eventually(body_saw_cancel));
  ASSERT_TRUE(test::eventually([&] { return !fs::exists(wb); }));
  std::vector<std::string> events = skill_events();
  std::erase(events, "out:Terminated\n");  // bash's own note on a killed sleep
  EXPECT_EQ(events,
            (std::vector<std::string>{"out:Running install.sh for \"notes\" [1/2]...\n",
                                      "out:Working directory: " + wa.string() + "\n",
                                      "out:working\n", "out:cleaning " + wa.string() + "\n"}));
  EXPECT_TRUE(test::log_lines_containing("sending SIGKILL").empty());
}

// A cancelled reinstall puts back the copy it replaced, still the
// application's own: the next version update replaces it. Meanwhile the
// earlier copy waits beside the new one under a name of its own, which the
// listing leaves out.
TEST_F(SkillCancel, ACancelledReinstallPutsTheEarlierCopyBack) {
  test::write_file(hub("notes") / "SKILL.md", "---\nname: notes\n---\n");
  test::write_file(hub("notes") / "metadata.json", R"({"version":"1.0.0"})");
  ASSERT_TRUE(call("install_custom_skill", {{"skillName", "notes"}}).ok);
  test::write_file(hub("notes") / "metadata.json", R"({"version":"2.0.0"})");
  test::write_file(hub("notes") / "install.sh", "touch \"$HOME/started\"\nwhile :; do sleep 0.05; done\n");
  start_install({{"skillName", "notes"}});
  std::vector<std::string> waiting;
  for (const std::string& name : test::entries(installed("")))
    if (name.starts_with(".notes.earlier-")) waiting.push_back(name);
  EXPECT_EQ(waiting.size(), 1u);
  std::vector<std::string> listed;
  for (const json& skill : call("list_custom_skills").value) listed.push_back(skill["dir_name"]);
  EXPECT_EQ(listed, std::vector<std::string>{"notes"});

  EXPECT_EQ(cancel().value, answer("Cancelled install of \"notes\"", 0));
  ASSERT_TRUE(test::eventually(body_saw_cancel));
  EXPECT_EQ(test::tree(installed("notes")), (std::set<std::string>{"SKILL.md", "metadata.json"}));
  EXPECT_EQ(test::read_file(installed("notes") / "metadata.json"), R"({"version":"1.0.0"})");
  EXPECT_EQ(test::entries(installed("")), std::set<std::string>{"notes"});

  fs::remove(hub("notes") / "install.sh");
  EXPECT_EQ(call("check_and_update_skill_versions").text, R"(["notes"])");
  EXPECT_EQ(test::read_file(installed("notes") / "metadata.json"), R"({"version":"2.0.0"})");
}

// A script that closed its output keeps its install body waiting for its
// exit, not for its pipes; one that ignores SIGTERM is killed after the
// grace time. Either way the cancel answers and the folder goes.
TEST_F(SkillCancel, ScriptsThatCloseTheirOutputOrIgnoreTheSignal) {
  timing().skill_cancel_grace = 300ms;
  struct Case {
    std::string name;
    std::string script;
    bool killed;
  };
  const Case cases[] = {
      {"closed", "exec >/dev/null 2>&1\ntouch \"$HOME/started\"\nwhile :; do sleep 0.05; done\n",
       false},
      {"stubborn", "trap '' TERM\ntouch \"$HOME/started\"\nwhile :; do sleep 0.05; done\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home() / "started");
    const std::size_t kills_before = test::log_lines_containing("sending SIGKILL").size();
    hub_skill(c.name, c.script);
    start_install({{"skillName", c.name}});
    EXPECT_EQ(cancel().value, answer("Cancelled install of \"" + c.name + "\"", 0));
    EXPECT_FALSE(fs::exists(installed(c.name)));
    EXPECT_EQ(test::log_lines_containing("sending SIGKILL").size() - kills_before,
              c.killed ? 1u : 0u);
  }
  ASSERT_TRUE(test::eventually(
      [] { return test::log_lines_containing("install_custom_skill: process was cancelled").size() == 2; }));
  EXPECT_TRUE(app->events_named("skill-op-done").empty());
  EXPECT_TRUE(app->events_named("skill-op-error").empty());
  EXPECT_TRUE(slot_empty());
}

// The hub's clean-up script gets an uninstall script's bound; one that hangs
// and ignores SIGTERM (with a child of its own) is killed with its group
// after the grace time, and the cancel still removes the folder and answers
// that the script was stopped. (The bound leaves the login shell room to
// start the script under load.)
TEST_F(SkillCancel, AHangingCleanUpScriptIsStoppedWithItsGroup) {
  timing().skill_cancel_grace = 1000ms;
  timing().skill_uninstall_limit = 1000ms;
  hub_skill("sticky", "touch \"$HOME/started\"\nwhile :; do sleep 0.05; done\n",
            "trap '' TERM\n(trap '' TERM; while :; do sleep 0.05; done) &\n"
            "echo cleaning\nwhile :; do sleep 0.05; done\n");
  start_install({{"skillName", "sticky"}});
  std::optional<test::CallOutcome> out =
      test::finish_within<test::CallOutcome>(std::chrono::seconds(10), [&] { return cancel(); });
  ASSERT_TRUE(out.has_value()) << "the cancel did not answer";
  EXPECT_EQ(out->value,
            answer("Cancelled install of \"sticky\"; its uninstall.sh ran longer than 1 s and was stopped", 1));
  EXPECT_FALSE(fs::exists(installed("sticky")));
  EXPECT_EQ(test::log_lines_containing("cancel_skill_install: uninstall.sh still running after 1000 ms").size(), 1u);
  EXPECT_EQ(test::log_lines_containing("cancel_skill_install: uninstall.sh process group still running, "
                                       "sending SIGKILL")
                .size(),
            1u);
  const std::string spawned = "cancel_skill_install: uninstall.sh spawned, pid=";
  const std::vector<json> lines = test::log_lines_containing(spawned);
  ASSERT_EQ(lines.size(), 1u);
  const pid_t cleanup = std::stoi(lines[0]["m"].get<std::string>().substr(spawned.size()));
  EXPECT_TRUE(test::eventually([&] { return ::kill(-cleanup, 0) != 0; }));
  const std::vector<std::string> events = skill_events();
  EXPECT_NE(std::find(events.begin(), events.end(), "out:cleaning\n"), events.end());
}

}  // namespace
}  // namespace mossling
