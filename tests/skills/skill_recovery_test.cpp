// Skill operations that do not run to their end: the program killed at each
// step of an install, a reinstall, a registration and an update, then what
// comes next (a start, the same operation again, an uninstall, the hourly
// update, the set-up's skill stages); a cancelled or failed reinstall; and
// the folders and files of the user's that the skill code must never take
// for its own.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <string>
#include <thread>
#include <vector>

#include "commands/startup_hooks.hpp"
#include "core/child_process.hpp"
#include "core/child_registry.hpp"
#include "core/process_table.hpp"
#include "folder_entries.hpp"
#include "skill_script_fixture.hpp"
#include "skills/install_target.hpp"
#include "skills/skill_installs.hpp"
#include "skills/skill_operations.hpp"
#include "skills/skill_scripts.hpp"
#include "skills/skill_ownership.hpp"
#include "skills/skill_steps.hpp"
#include "support/eventually.hpp"
#include "support/gateway_config.hpp"
#include "support/within.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSkill = "checkpoint";
constexpr const char* kBlame = "not installed by Mossling";

// The install script of the hub's checkpoint: it counts its runs, keeps its
// pid, waits while the test holds its run, links its command into
// ~/.tidewell/bin (as the real one does) and fails when asked to.
constexpr const char* kInstallScript = R"sh(n=$(( $(cat "$HOME/install-runs" 2>/dev/null || echo 0) + 1 ))
echo $n > "$HOME/install-runs"
mkdir -p "$HOME/pids" && echo $$ > "$HOME/pids/install-$n"
while [ -e "$HOME/hold-install-$n" ]; do sleep 0.05; done
[ ! -e "$HOME/fail-install-$n" ] || exit 3
mkdir -p "$HOME/.tidewell/bin"
ln -sfn "$PWD/scripts/checkpoint-status" "$HOME/.tidewell/bin/checkpoint-status"
echo "linked $(cat metadata.json)"
)sh";

// Undoes what the install did outside the folder, and the user's backup
// schedule with it; like the install script it counts its runs, keeps its
// pid and waits while the test holds its run.
constexpr const char* kUninstallScript = R"sh(n=$(( $(cat "$HOME/uninstall-runs" 2>/dev/null || echo 0) + 1 ))
echo $n > "$HOME/uninstall-runs"
mkdir -p "$HOME/pids" && echo $$ > "$HOME/pids/uninstall-$n"
while [ -e "$HOME/hold-uninstall-$n" ]; do sleep 0.05; done
rm -f "$HOME/.tidewell/bin/checkpoint-status" "$HOME/schedule-on"
echo removed
)sh";

// The dependency install: a partial node_modules first, the mark of a whole
// one last.
constexpr const char* kBun = R"sh(n=$(( $(cat "$HOME/bun-runs" 2>/dev/null || echo 0) + 1 ))
echo $n > "$HOME/bun-runs"
mkdir -p "$HOME/pids" && echo $$ > "$HOME/pids/bun-$n"
mkdir -p node_modules && touch node_modules/partial
while [ -e "$HOME/hold-bun-$n" ]; do sleep 0.05; done
touch node_modules/complete
)sh";

class SkillRecoveryTest : public test::SkillScriptTest {
 protected:
  void TearDown() override {
    if (HasFailure()) for (const std::string& m : test::log_messages()) std::fprintf(stderr, "LOG %s\n", m.c_str());
    SkillScriptTest::TearDown();
  }
  void SetUp() override {
    SkillScriptTest::SetUp();
    timing().skill_cancel_grace = 2000ms;
    sandbox().write_program("bun", kBun);
    for (const char* other : {"reminders", "roster"}) {
      test::write_file(hub(other) / "SKILL.md", std::string("---\nname: ") + other + "\n---\n");
      test::write_file(hub(other) / "metadata.json", R"({"version":"1.0.0","author":"mossling"})");
    }
  }

  static void hub_version(const std::string& version, const std::string& name = kSkill) {
    test::write_file(hub(name) / "SKILL.md", "---\nname: " + name + "\ndescription: v" + version + "\n---\n");
    test::write_file(hub(name) / "metadata.json", R"({"version":")" + version + R"(","author":"mossling"})");
    test::write_file(hub(name) / "scripts" / "checkpoint-status", "echo " + version + "\n");
    test::write_file(hub(name) / "scripts" / "package.json", "{}");
    test::write_file(hub(name) / "install.sh", kInstallScript);
    test::write_file(hub(name) / "uninstall.sh", kUninstallScript);
  }
  static fs::path agent_copy() { return home() / ".tidewell" / "workspace" / "skills" / kSkill; }
  static fs::path link() { return home() / ".tidewell" / "bin" / "checkpoint-status"; }
  static int runs(const char* which) {
    const std::string text = test::read_file(home() / (std::string(which) + "-runs"));
    return text.empty() ? 0 : std::stoi(text);
  }
  // The next run of that script waits until the test lets it go; where it
  // leaves its process id once it runs.
  static fs::path hold_next(const char* which) {
    const std::string n = std::to_string(runs(which) + 1);
    test::write_file(home() / (std::string("hold-") + which + "-" + n), "");
    return home() / "pids" / (std::string(which) + "-" + n);
  }

  // Calls a command and records what it answered, for the check that no
  // answer blames the user.
  test::CallOutcome record_call(const std::string& name, const json& args) {
    test::CallOutcome out = call(name, args);
    answers_.push_back(out.text);
    return out;
  }
  // An install or uninstall to its end: its done (or error) event.
  test::CallOutcome run_to_end(const std::string& name, const json& args) {
    const std::size_t ends = ended();
    test::CallOutcome out = record_call(name, args);
    if (out.ok) {
      EXPECT_TRUE(test::eventually([&] { return ended() > ends; }, 30s)) << name << " did not end";
    }
    return out;
  }
  std::size_t ended() const {
    return app->events_named("skill-op-done").size() + app->events_named("skill-op-error").size();
  }
  std::string last_done() const {
    const auto done = app->events_named("skill-op-done");
    return done.empty() ? "" : done.back().payload.dump();
  }

  // Runs the command in a program of its own, stopped with SIGKILL at `step`
  // (once `started` exists, when given: the held script runs).
  // A cancel is called once the install it cancels has written `cancel_after`.
  static void run_killed(SkillStep step, const std::string& command, const json& args,
                         const std::optional<fs::path>& started, const std::optional<fs::path>& cancel_after = {}) {
    SpawnOptions options;
    options.argv = {SKILL_OP_CHILD, std::string(skill_step_name(step)), command, args.dump()};
    if (started || cancel_after) options.argv.push_back(started ? started->string() : "-");
    if (cancel_after) options.argv.push_back(cancel_after->string());
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    Result<ChildProcess> child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    Result<ChildOutput> out = child->communicate({.deadline = std::chrono::steady_clock::now() + 120s});
    ASSERT_TRUE(out && out->status) << "the stopped program did not end";
    ASSERT_EQ(out->status->signal(), std::optional<int>(SIGKILL))
        << command << " ended without reaching " << skill_step_name(step) << ": " << out->out << out->err;
  }

  // Runs the command here and quits the program when it reaches `step` (once
  // `started` exists, when given: the held script runs), as the exit
  // sequence does for the children: from then on no script of ours starts,
  // and every one that runs is asked to end. The operation goes on
  // meanwhile, as it does while the program ends. A cancel is called once
  // the install it cancels has written `cancel_after`. Once the operation
  // has ended, nothing of it runs and its record is left for the next start,
  // which then begins: a program of its own, with its state anew.
  void run_quit(SkillStep step, const std::string& command, const json& args, const std::optional<fs::path>& started,
                const std::optional<fs::path>& cancel_after = {}) {
    quit_step = step;
    quit_once = started.value_or(fs::path());
    quit_done = false;
    set_skill_step_hook(quit_at_step);
    if (cancel_after) {
      ASSERT_TRUE(record_call("install_custom_skill", args).ok);
      ASSERT_TRUE(test::eventually([&] { return fs::exists(*cancel_after); }));
      record_call("cancel_skill_install", json::object());
      ASSERT_TRUE(test::eventually(
          [] { return !test::log_lines_containing("install_custom_skill: process was cancelled").empty(); }));
    } else if (command == "install_custom_skill" || command == "uninstall_custom_skill") {
      run_to_end(command, args);
      // An install that failed says so before it puts its targets back.
      ASSERT_TRUE(test::eventually([&] { return slot_empty(); }));
    } else {
      record_call(command, args);
    }
    set_skill_step_hook(nullptr);
    ASSERT_TRUE(quit_done) << command << " ended without reaching " << skill_step_name(step);
    expect_no_script_left();
    EXPECT_EQ(recorded_skill_ops(home().string()).size(), 1u) << "the quit settled the operation";
    app = std::make_shared<RecordingAppHandle>();
  }

  static inline SkillStep quit_step;
  static inline fs::path quit_once;
  static inline std::atomic<bool> quit_done;
  static void quit_at_step(SkillStep step) {
    if (step != quit_step || quit_done.exchange(true)) return;
    while (!quit_once.empty() && !fs::exists(quit_once)) std::this_thread::sleep_for(10ms);
    // From a thread of its own, as the window's quits: the operation's
    // thread is not the one that closed the registry.
    std::thread([] {
      const std::shared_ptr<ChildRegistry> children = current_child_registry();
      children->close();
      children->end_all(timing().skill_cancel_grace);
    }).join();
  }

  // No script this test started is running any more.
  static void expect_no_script_left() {
    if (!fs::is_directory(home() / "pids")) return;
    for (const fs::directory_entry& e : fs::directory_iterator(home() / "pids")) {
      const pid_t pid = std::stoi(test::read_file(e.path()));
      std::optional<ProcessEntry> process = read_process(pid);
      EXPECT_FALSE(process && process->running()) << e.path().filename() << " (pid " << pid << ") still runs";
    }
  }

  // The copy at `dir` is whole, of that version, and the application's.
  static void expect_works(const fs::path& dir, const std::string& version) {
    SCOPED_TRACE(dir.string());
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    EXPECT_EQ(test::read_file(dir / "metadata.json"), R"({"version":")" + version + R"(","author":"mossling"})");
    EXPECT_EQ(test::read_file(dir / "scripts" / "checkpoint-status"), "echo " + version + "\n");
    for (const char* scaffolding : {"install.sh", "uninstall.sh"}) EXPECT_FALSE(fs::exists(dir / scaffolding));
    if (fs::exists(dir / "scripts" / "node_modules")) {
      EXPECT_TRUE(fs::exists(dir / "scripts" / "node_modules" / "complete")) << "half installed dependencies";
    }
    EXPECT_TRUE(copy_is_ours(home().string(), dir, {})) << "not recorded as the application's copy";
  }
  static void expect_absent(const fs::path& dir) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << dir;
  }
  // The command's link, into `dir`'s copy, or none.
  static void expect_link(const std::optional<fs::path>& dir) {
    if (!dir) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "a link into a removed skill was left";
      return;
    }
    ASSERT_TRUE(fs::is_symlink(link()));
    EXPECT_TRUE(fs::exists(link())) << "the link leads nowhere";
    EXPECT_TRUE(fs::equivalent(fs::read_symlink(link()), *dir / "scripts" / "checkpoint-status"));
  }
  // No earlier copy, record or answer left over.
  void expect_clean_ending() {
    EXPECT_TRUE(recorded_skill_ops(home().string()).empty());
    for (const fs::path& folder : {installed(""), agent_copy().parent_path()}) {
      if (!fs::is_directory(folder)) continue;
      for (const std::string& name : test::entries(folder))
        EXPECT_EQ(name.find(".earlier-"), std::string::npos) << "an earlier copy was left: " << name;
    }
    for (const std::string& answer : answers_) EXPECT_EQ(answer.find(kBlame), std::string::npos) << answer;
    for (const auto& e : app->events()) EXPECT_EQ(e.payload_json.find(kBlame), std::string::npos) << e.payload_json;
    test::CallOutcome listed = call("list_custom_skills", json::object());
    std::size_t copies = 0;
    for (const json& skill : listed.value) {
      EXPECT_EQ(skill["dir_name"].get<std::string>().find(".earlier-"), std::string::npos);
      copies += skill["dir_name"] == kSkill;
    }
    EXPECT_LE(copies, 1u);
  }

  // What the user has beside the skills: a folder of their own, one named as
  // an earlier build named its leftovers, and a setting an uninstall.sh
  // turns off.
  void add_users_things() {
    test::write_file(installed("mine") / "SKILL.md", "---\nname: mine\n---\n");
    test::write_file(installed(".checkpoint.previous") / "notes.txt", "the user's");
    users_before_ = snapshot_users();
  }
  std::map<std::string, std::string> snapshot_users() const {
    std::map<std::string, std::string> files;
    for (const char* dir : {"mine", ".checkpoint.previous"})
      for (const std::string& rel : test::typed_tree(installed(dir)))
        files[std::string(dir) + "/" + rel] = test::read_file(installed(dir) / rel);
    return files;
  }
  void expect_users_things_untouched() const { EXPECT_EQ(snapshot_users(), users_before_); }

  std::vector<std::string> answers_;
  std::map<std::string, std::string> users_before_;
};

// ---- killed at each step, then what comes next ----

enum class Op { install, reinstall, registration, refresh, update };
enum class Next { startup, install_again, uninstall, update, setup };

struct KillCase {
  Op op;
  SkillStep step;
  Next next;
  // Quit there instead (the exit sequence runs).
  bool quit = false;
};

std::string op_name(Op op) {
  constexpr const char* names[] = {"install", "reinstall", "registration", "refresh", "update"};
  return names[static_cast<int>(op)];
}
std::string next_name(Next next) {
  constexpr const char* names[] = {"startup", "install_again", "uninstall", "update", "setup"};
  return names[static_cast<int>(next)];
}

void PrintTo(const KillCase& c, std::ostream* out) {
  *out << op_name(c.op) << (c.quit ? " quit at " : " stopped at ") << skill_step_name(c.step) << ", then "
       << next_name(c.next);
}

// The steps each operation goes through.
std::vector<KillCase> kill_cases() {
  using enum SkillStep;
  const std::vector<std::pair<Op, std::vector<SkillStep>>> steps = {
      {Op::install, {copying, script_running, before_final_record}},
      {Op::reinstall, {moved_aside, copying, script_running, before_final_record}},
      {Op::registration, {copying, dependencies_running, before_final_record}},
      {Op::refresh, {moved_aside, copying, dependencies_running, before_final_record}},
      {Op::update, {copying, dependencies_running, before_final_record}},
  };
  std::vector<KillCase> cases;
  for (const auto& [op, op_steps] : steps)
    for (SkillStep step : op_steps)
      for (Next next : {Next::startup, Next::install_again, Next::uninstall, Next::update, Next::setup})
        cases.push_back({op, step, next});
  // A quit while the operation's script runs ends the script and settles
  // nothing: the next start finds what a kill leaves.
  for (const auto& [op, op_steps] : steps)
    for (SkillStep step : op_steps)
      if (step == script_running || step == dependencies_running)
        for (Next next : {Next::startup, Next::install_again}) cases.push_back({op, step, next, true});
  // Quit while the copy is made: its install.sh is refused.
  for (Next next : {Next::startup, Next::install_again}) cases.push_back({Op::install, copying, next, true});
  return cases;
}

// What the two places hold at the end: a version, or nothing (absent); and
// which copy the command's link leads into.
struct Ending {
  std::optional<std::string> installed;
  std::optional<std::string> agent;
  enum class Link { none, installed, agent } link = Link::none;
};

Ending expected_ending(Op op, Next next) {
  using Link = Ending::Link;
  // What the next start makes of it: an install or a registration rolled
  // back, an update finished.
  Ending after;
  if (op == Op::reinstall) after = {"1.0.0", {}, Link::installed};
  if (op == Op::refresh) after = {{}, "1.0.0", Link::none};
  if (op == Op::update) after = {"2.0.0", {}, Link::installed};
  const bool agent = op == Op::refresh;
  switch (next) {
    case Next::startup:
      return after;
    case Next::install_again:
      return agent ? Ending{{}, "2.0.0", Link::agent} : Ending{"2.0.0", {}, Link::installed};
    case Next::uninstall:
      return {};
    case Next::update:
      if (op == Op::reinstall) after.installed = "2.0.0";
      return after;
    case Next::setup:
      return {"2.0.0", after.agent, Link::installed};
  }
  return after;
}

class KilledOperation : public SkillRecoveryTest, public testing::WithParamInterface<KillCase> {
 protected:
  // The world before the operation, and the operation as a command.
  std::pair<std::string, json> prepare(Op op) {
    const json plain = {{"skillName", kSkill}};
    const json for_main = {{"skillName", kSkill}, {"agentId", "main"}};
    hub_version("1.0.0");
    if (op == Op::reinstall || op == Op::update) {
      EXPECT_TRUE(run_to_end("install_custom_skill", plain).ok);
      EXPECT_EQ(last_done(), "0");
    }
    if (op == Op::refresh) {
      EXPECT_TRUE(record_call("register_custom_skill", for_main).ok);
    }
    if (op == Op::reinstall || op == Op::update || op == Op::refresh) test::write_file(home() / "schedule-on", "");
    hub_version("2.0.0");
    if (op == Op::update) return {"check_and_update_skill_versions", json::object()};
    if (op == Op::registration) return {"register_custom_skill", plain};
    if (op == Op::refresh) return {"register_custom_skill", for_main};
    return {"install_custom_skill", plain};
  }

  void come_next(Op op, Next next) {
    const json target = op == Op::refresh ? json{{"skillName", kSkill}, {"agentId", "main"}}
                                          : json{{"skillName", kSkill}};
    switch (next) {
      case Next::startup:
        startup_hooks().recover_skills(home().string());
        break;
      case Next::install_again: {
        json args = {{"skillName", kSkill}};
        if (op == Op::refresh) args["agentIds"] = {"main"};
        ASSERT_TRUE(run_to_end("install_custom_skill", args).ok);
        EXPECT_EQ(last_done(), "0");
        break;
      }
      case Next::uninstall: {
        test::CallOutcome out = run_to_end("uninstall_custom_skill", target);
        const fs::path dir = op == Op::refresh ? agent_copy() : installed(kSkill);
        if (!out.ok) {
          EXPECT_EQ(out.text, "Skill \"checkpoint\" is not installed at " + dir.string());
        }
        break;
      }
      case Next::update:
        EXPECT_TRUE(record_call("check_and_update_skill_versions", json::object()).ok);
        break;
      case Next::setup:
        // Stages 7 to 9: the default skills, the main agent's, and the
        // installed one.
        EXPECT_TRUE(record_call("register_custom_skill", {{"skillName", "reminders"}}).ok);
        EXPECT_TRUE(record_call("register_custom_skill", {{"skillName", "roster"}, {"agentId", "main"}}).ok);
        EXPECT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
        EXPECT_EQ(last_done(), "0");
        break;
    }
  }
};

TEST_P(KilledOperation, LeavesAWorkingSkillOrNone) {
  const KillCase c = GetParam();
  add_users_things();
  const auto [command, args] = prepare(c.op);
  std::optional<fs::path> started;
  if (c.step == SkillStep::script_running) started = hold_next("install");
  if (c.step == SkillStep::dependencies_running) started = hold_next("bun");
  if (c.quit) {
    ASSERT_NO_FATAL_FAILURE(run_quit(c.step, command, args, started));
  } else {
    ASSERT_NO_FATAL_FAILURE(run_killed(c.step, command, args, started));
  }

  come_next(c.op, c.next);

  if (c.op == Op::install && c.step == SkillStep::copying && c.next != Next::uninstall) {
    // Nothing of the skill was set up, so nothing of it is undone.
    EXPECT_EQ(runs("uninstall"), 0) << "uninstall.sh ran for an install.sh that never ran";
  }
  const Ending want = expected_ending(c.op, c.next);
  if (want.installed) expect_works(installed(kSkill), *want.installed);
  else expect_absent(installed(kSkill));
  if (want.agent) expect_works(agent_copy(), *want.agent);
  else expect_absent(agent_copy());
  using Link = Ending::Link;
  expect_link(want.link == Link::none        ? std::nullopt
              : want.link == Link::installed ? std::optional(installed(kSkill))
                                             : std::optional(agent_copy()));
  const bool had_schedule = c.op == Op::reinstall || c.op == Op::update || c.op == Op::refresh;
  EXPECT_EQ(fs::exists(home() / "schedule-on"), had_schedule && c.next != Next::uninstall)
      << "the user's schedule";
  expect_no_script_left();
  expect_users_things_untouched();
  expect_clean_ending();
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KilledOperation, testing::ValuesIn(kill_cases()),
                         [](const testing::TestParamInfo<KillCase>& info) {
                           return op_name(info.param.op) + (info.param.quit ? "_quit_at_" : "_") +
                                  std::string(skill_step_name(info.param.step)) + "_then_" +
                                  next_name(info.param.next);
                         });

// ---- a removal killed at each moment ----

// An uninstall, the deprecated skills' clean-up and a cancelled first
// install's clean-up, each killed before its uninstall.sh starts, while it
// runs (held, so that the killed run leaves it running) and while the copy's
// files go; then the next start, or the next install of the skill.
enum class Removal { uninstall, cleanup, cancel };
enum class After { startup, install_again };

struct RemovalKill {
  Removal removal;
  SkillStep step;
  After after;
  // Quit there instead (the exit sequence runs).
  bool quit = false;
};

std::string removal_name(Removal removal) {
  constexpr const char* names[] = {"uninstall", "cleanup", "cancel"};
  return names[static_cast<int>(removal)];
}

void PrintTo(const RemovalKill& c, std::ostream* out) {
  *out << removal_name(c.removal) << (c.quit ? " quit at " : " stopped at ") << skill_step_name(c.step) << ", then "
       << (c.after == After::startup ? "startup" : "install_again");
}

std::vector<RemovalKill> removal_kill_cases() {
  std::vector<RemovalKill> cases;
  for (Removal removal : {Removal::uninstall, Removal::cleanup, Removal::cancel})
    for (SkillStep step : {SkillStep::before_uninstall_script, SkillStep::bounded_script_running, SkillStep::removing})
      for (After after : {After::startup, After::install_again}) cases.push_back({removal, step, after});
  // A quit before the uninstall.sh starts (it is refused) and while it runs
  // (it is ended): the removal is the next start's to finish.
  for (Removal removal : {Removal::uninstall, Removal::cleanup, Removal::cancel})
    for (SkillStep step : {SkillStep::before_uninstall_script, SkillStep::bounded_script_running})
      for (After after : {After::startup, After::install_again}) cases.push_back({removal, step, after, true});
  return cases;
}

class KilledRemoval : public SkillRecoveryTest, public testing::WithParamInterface<RemovalKill> {
 protected:
  static std::vector<std::string> removing_leftovers() {
    std::vector<std::string> found;
    for (const std::string& name : test::entries(installed("")))
      if (name.find(".removing-") != std::string::npos) found.push_back(name);
    return found;
  }
  // How often the list shows `name` as installed.
  std::size_t listed_installed(const std::string& name) {
    std::size_t n = 0;
    for (const json& skill : call("list_custom_skills", json::object()).value)
      n += skill["dir_name"] == name && skill["install_status"] == "installed";
    return n;
  }
};

TEST_P(KilledRemoval, NoScriptOfTheKilledRunOutlivesTheNextStartOrInstall) {
  const RemovalKill c = GetParam();
  add_users_things();
  // The clean-up removes only skills that are no longer offered.
  const std::string name = c.removal == Removal::cleanup ? "memory" : kSkill;
  const json args = {{"skillName", name}};
  hub_version("1.0.0", name);
  if (c.removal != Removal::cancel) {
    ASSERT_TRUE(run_to_end("install_custom_skill", args).ok);
    ASSERT_EQ(last_done(), "0");
    expect_link(installed(name));
    test::write_file(home() / "schedule-on", "");
  }
  std::optional<fs::path> started;
  if (c.step == SkillStep::bounded_script_running) started = hold_next("uninstall");
  const auto run = [&](const std::string& command, const json& command_args,
                       const std::optional<fs::path>& cancel_after = {}) {
    if (c.quit) return run_quit(c.step, command, command_args, started, cancel_after);
    run_killed(c.step, command, command_args, started, cancel_after);
  };
  switch (c.removal) {
    case Removal::uninstall:
      ASSERT_NO_FATAL_FAILURE(run("uninstall_custom_skill", args));
      break;
    case Removal::cleanup:
      ASSERT_NO_FATAL_FAILURE(run("cleanup_deprecated_skills", json::object()));
      break;
    case Removal::cancel:
      ASSERT_NO_FATAL_FAILURE(run("cancel_skill_install", args, hold_next("install")));
      break;
  }
  if (started && !c.quit) {
    // The killed run's uninstall.sh still runs, and is still to undo the install.
    const std::optional<ProcessEntry> orphan = read_process(std::stoi(test::read_file(*started)));
    EXPECT_TRUE(orphan && orphan->running());
  }

  if (c.after == After::startup) {
    startup_hooks().recover_skills(home().string());
    expect_absent(installed(name));
    expect_link(std::nullopt);
    EXPECT_FALSE(fs::exists(home() / "schedule-on")) << "the uninstall.sh did not run to its end";
    EXPECT_FALSE(find_skill_copy(home().string(), installed(name)).has_value()) << "the copy's record was left";
    EXPECT_EQ(listed_installed(name), 0u);
  } else {
    ASSERT_TRUE(run_to_end("install_custom_skill", args).ok);
    EXPECT_EQ(last_done(), "0");
    // Whatever the killed run held may go on now: nothing of it is left.
    for (const std::string& entry : test::entries(home()))
      if (entry.starts_with("hold-")) fs::remove(home() / entry);
    expect_works(installed(name), "1.0.0");
    expect_link(installed(name));
    if (c.removal != Removal::cleanup) {
      EXPECT_EQ(listed_installed(name), 1u);
    }
  }
  expect_no_script_left();
  EXPECT_EQ(removing_leftovers(), std::vector<std::string>{});
  expect_users_things_untouched();
  expect_clean_ending();
  if (c.after == After::install_again) {
    // Its scripts all ended: the reinstalled skill keeps its link.
    expect_link(installed(name));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMoment, KilledRemoval, testing::ValuesIn(removal_kill_cases()),
                         [](const testing::TestParamInfo<RemovalKill>& info) {
                           return removal_name(info.param.removal) + (info.param.quit ? "_quit_at_" : "_") +
                                  std::string(skill_step_name(info.param.step)) + "_then_" +
                                  (info.param.after == After::startup ? "startup" : "install_again");
                         });

// While the next start finishes an uninstall the program was killed in (its
// uninstall.sh runs again, held here), another skill installs; the
// operations on that skill are told it is being changed, and none of them
// is answered done while the script can still undo it.
TEST_F(SkillRecoveryTest, ARemovalBeingFinishedHoldsOnlyItsOwnSkill) {
  hub_version("1.0.0");
  const json args = {{"skillName", kSkill}};
  ASSERT_TRUE(run_to_end("install_custom_skill", args).ok);
  ASSERT_NO_FATAL_FAILURE(run_killed(SkillStep::before_uninstall_script, "uninstall_custom_skill", args, {}));
  const fs::path rerun = hold_next("uninstall");
  std::thread startup([] { startup_hooks().recover_skills(home().string()); });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(rerun); }));

  test::write_file(hub("quick") / "SKILL.md", "---\nname: quick\n---\n");
  auto other = std::async(std::launch::async, [&] { return call("install_custom_skill", {{"skillName", "quick"}}); });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready) << "another skill's install waited for the recovery";
  const std::string busy = "Skill \"checkpoint\" at " + installed(kSkill).string() +
                           " is being changed by another operation right now; try again once it has finished";
  for (const char* command : {"install_custom_skill", "register_custom_skill", "uninstall_custom_skill"})
    EXPECT_EQ(record_call(command, args).text, busy) << command;

  fs::remove(home() / ("hold-uninstall-" + std::to_string(runs("uninstall"))));
  startup.join();
  EXPECT_TRUE(other.get().ok);
  EXPECT_TRUE(fs::exists(installed("quick") / "SKILL.md"));
  expect_absent(installed(kSkill));
  expect_link(std::nullopt);
  expect_no_script_left();
  expect_clean_ending();
}

// A quit ends every process group the program started, the uninstall's
// uninstall.sh among them, and settles no operation: the uninstall says it
// did not finish, leaves the copy and its record, and the next start runs
// the script again and removes the copy.
TEST_F(SkillRecoveryTest, AnUninstallWhoseScriptAQuitEndsIsFinishedAtTheNextStart) {
  hub_version("1.0.0");
  const json args = {{"skillName", kSkill}};
  ASSERT_TRUE(run_to_end("install_custom_skill", args).ok);
  test::write_file(home() / "schedule-on", "");
  const fs::path started = hold_next("uninstall");
  const std::size_t ends = ended();
  ASSERT_TRUE(record_call("uninstall_custom_skill", args).ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }));
  ::kill(-::getpgid(std::stoi(test::read_file(started))), SIGTERM);
  ASSERT_TRUE(test::eventually([&] { return ended() > ends; }, 30s));
  const auto errors = app->events_named("skill-op-error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().payload, "uninstall.sh was ended by signal 15 before it finished; the uninstall of "
                                   "\"checkpoint\" finishes at the next start of Mossling");
  expect_works(installed(kSkill), "1.0.0");
  expect_link(installed(kSkill));
  ASSERT_EQ(recorded_skill_ops(home().string()).size(), 1u);

  startup_hooks().recover_skills(home().string());
  expect_absent(installed(kSkill));
  expect_link(std::nullopt);
  EXPECT_FALSE(fs::exists(home() / "schedule-on"));
  EXPECT_EQ(runs("uninstall"), 2);
  expect_no_script_left();
  expect_clean_ending();
}

// ---- a reinstall cancelled or failed half way ----

// The earlier version comes back working: the new copy's uninstall.sh (which
// removes the command's link and the user's schedule) does not run, and the
// earlier copy's own install.sh runs again; when that fails, the cancel
// says so.
TEST_F(SkillRecoveryTest, ACancelledOrFailedReinstallLeavesTheEarlierVersionWorking) {
  struct Case {
    const char* name;
    bool cancel;
    bool set_up_again_fails;
    json cancel_answer;  // null: not cancelled
    std::string done;    // the install's own end, when not cancelled
  } cases[] = {
      {"cancelled", true, false,
       {{"command", "cancel_skill_install"}, {"output", "Cancelled install of \"checkpoint\""}, {"exit_code", 0}},
       ""},
      {"cancelled, set-up again fails", true, true,
       {{"command", "cancel_skill_install"},
        {"output", "Cancelled install of \"checkpoint\"; the earlier version is back, but its install.sh failed "
                   "(exit code 3) when it ran again; install \"checkpoint\" again to set it up"},
        {"exit_code", 1}},
       ""},
      {"failed", false, false, nullptr, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed(kSkill));
    hub_version("1.0.0");
    ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
    test::write_file(home() / "schedule-on", "");
    hub_version("2.0.0");
    const int first = runs("install");
    if (c.cancel) {
      hold_next("install");
      if (c.set_up_again_fails) test::write_file(home() / ("fail-install-" + std::to_string(first + 2)), "");
      ASSERT_TRUE(record_call("install_custom_skill", {{"skillName", kSkill}}).ok);
      ASSERT_TRUE(test::eventually([&] { return fs::exists(home() / "pids" / ("install-" + std::to_string(first + 1))); }));
      EXPECT_EQ(record_call("cancel_skill_install", json::object()).value, c.cancel_answer);
    } else {
      test::write_file(home() / ("fail-install-" + std::to_string(first + 1)), "");
      ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
      EXPECT_EQ(last_done(), c.done);
    }
    expect_works(installed(kSkill), "1.0.0");
    expect_link(installed(kSkill));
    EXPECT_TRUE(fs::exists(home() / "schedule-on")) << "the new copy's uninstall.sh ran";
    EXPECT_EQ(runs("install"), first + 2) << "the earlier copy's install.sh did not run again";
    const auto events = skill_events();
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "out:Running install.sh of the earlier version of \"checkpoint\" again...\n"),
              events.end());
    expect_clean_ending();
  }
  expect_no_script_left();
}

// An upgrade into two agents' workspaces, cancelled while the second
// target's install.sh runs: the first target, whose install.sh had finished,
// goes back to the earlier version too, set up again, and the targets are
// set up again in the order they were installed in (the command's link ends
// in the second, as before).
TEST_F(SkillRecoveryTest, ACancelledInstallForSeveralAgentsPutsEveryTargetBack) {
  test::write_file(test::gateway_config_path(home()),
                   R"({"agents":{"list":[{"id":"main"},{"id":"a2","workspace":"~/wa2"}]}})");
  const json args = {{"skillName", kSkill}, {"agentIds", {"main", "a2"}}};
  const fs::path second = home() / "wa2" / "skills" / kSkill;
  hub_version("1.0.0");
  ASSERT_TRUE(run_to_end("install_custom_skill", args).ok);
  ASSERT_EQ(last_done(), "0");
  test::write_file(home() / "schedule-on", "");
  hub_version("2.0.0");
  const int first = runs("install");
  const std::string held = std::to_string(first + 2);  // the second target's new install.sh
  test::write_file(home() / ("hold-install-" + held), "");
  ASSERT_TRUE(record_call("install_custom_skill", args).ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(home() / "pids" / ("install-" + held)); }));

  EXPECT_EQ(record_call("cancel_skill_install", json::object()).value,
            (json{{"command", "cancel_skill_install"}, {"output", "Cancelled install of \"checkpoint\""}, {"exit_code", 0}}));
  expect_works(agent_copy(), "1.0.0");
  expect_works(second, "1.0.0");
  expect_link(second);
  EXPECT_TRUE(fs::exists(home() / "schedule-on")) << "a new copy's uninstall.sh ran";
  EXPECT_EQ(runs("install"), first + 4) << "the earlier install.sh did not run again in both targets";
  ASSERT_TRUE(test::eventually(
      [] { return !test::log_lines_containing("install_custom_skill: process was cancelled").empty(); }));
  EXPECT_EQ(app->events_named("skill-op-done").size(), 1u);  // the first install's only
  for (const std::string& name : test::entries(second.parent_path()))
    EXPECT_EQ(name.find(".earlier-"), std::string::npos) << "an earlier copy was left: " << name;
  expect_clean_ending();
  expect_no_script_left();
}

// A target installed for the first time is cleaned before the earlier
// copies come back: its uninstall.sh would otherwise take away what their
// install.sh, run again, put back outside the folders.
TEST_F(SkillRecoveryTest, ACancelCleansFirstInstallsBeforeItPutsEarlierCopiesBack) {
  test::write_file(test::gateway_config_path(home()),
                   R"({"agents":{"list":[{"id":"main"},{"id":"a2","workspace":"~/wa2"}]}})");
  const fs::path second = home() / "wa2" / "skills" / kSkill;
  hub_version("1.0.0");
  ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}, {"agentIds", {"main"}}}).ok);
  ASSERT_EQ(last_done(), "0");
  hub_version("2.0.0");
  const std::string held = std::to_string(runs("install") + 2);  // a2's first install.sh
  test::write_file(home() / ("hold-install-" + held), "");
  ASSERT_TRUE(record_call("install_custom_skill", {{"skillName", kSkill}, {"agentIds", {"main", "a2"}}}).ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(home() / "pids" / ("install-" + held)); }));

  EXPECT_EQ(record_call("cancel_skill_install", json::object()).value["exit_code"], 0);
  expect_works(agent_copy(), "1.0.0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(second)));
  expect_link(agent_copy());
  expect_no_script_left();
}

// The records of a finished reinstall cannot be written: the install fails
// and says so, and the earlier copy is kept with the record that puts it back.
TEST_F(SkillRecoveryTest, AReinstallWhoseRecordsCannotBeWrittenKeepsTheEarlierCopy) {
  hub_version("1.0.0");
  ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
  ASSERT_EQ(last_done(), "0");
  hub_version("2.0.0");
  const fs::path started = hold_next("install");
  const std::size_t ends = ended();
  ASSERT_TRUE(record_call("install_custom_skill", {{"skillName", kSkill}}).ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }));
  // The records' file taken by a folder while the script runs.
  const fs::path records = home() / ".mossling" / "skill-installs.json";
  const fs::path aside = home() / "records-aside.json";
  fs::rename(records, aside);
  fs::create_directory(records);
  fs::remove(home() / ("hold-install-" + std::to_string(runs("install"))));
  ASSERT_TRUE(test::eventually([&] { return ended() > ends; }, 30s));
  EXPECT_EQ(last_done(), "1");
  bool told = false;
  for (const auto& e : app->events_named("skill-op-output"))
    told = told || e.payload.get<std::string>().starts_with("The install of \"checkpoint\" failed: cannot record");
  EXPECT_TRUE(told);
  bool earlier_kept = false;
  for (const std::string& name : test::entries(installed(kSkill).parent_path()))
    earlier_kept = earlier_kept || name.find(".earlier-") != std::string::npos;
  EXPECT_TRUE(earlier_kept) << "the earlier copy went while its records said the install was still running";

  // The records still hold the operation and its earlier copy, which the
  // next start's recovery puts back.
  fs::remove(records);
  fs::rename(aside, records);
  const std::optional<SkillOp> op = find_skill_op(home().string(), installed(kSkill));
  ASSERT_TRUE(op.has_value());
  ASSERT_TRUE(op->earlier.has_value());
  EXPECT_EQ(test::read_file(*op->earlier / "metadata.json"), R"({"version":"1.0.0","author":"mossling"})");
  expect_no_script_left();
}

// A script that could not start leaves its operation's note as it was: the
// next start runs no clean-up for a script that never ran, and keeps the
// group of one that did.
TEST_F(SkillRecoveryTest, AScriptThatCouldNotStartLeavesItsNoteAsItWas) {
  const fs::path target = installed("never");
  fs::create_directories(target);
  const SkillOp op = new_skill_op(target, "never", SkillOpKind::install, "run-never");
  ASSERT_TRUE(begin_skill_ops(home().string(), std::span(&op, 1)));
  for (const std::optional<pid_t> earlier : {std::optional<pid_t>{}, std::optional<pid_t>{4242}}) {
    if (earlier) note_skill_script(home().string(), target, earlier);
    SpawnOptions options;
    options.argv = {"true"};
    options.cwd = (home() / "no-such-folder").string();
    options.new_session = true;
    EXPECT_FALSE(spawn_recorded_script(options, {home().string(), target, "run-never"}));
    const std::optional<SkillOp> after = find_skill_op(home().string(), target);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->script, earlier.has_value());
    EXPECT_EQ(after->group, earlier);
  }
  end_skill_op(home().string(), target);
}

// ---- two operations on one skill at once ----

// A registration while an install of the same skill runs is told to wait
// for it, not that the half copy is the user's, nor that it is registered
// (the install may still fail and take it away); the install goes on.
TEST_F(SkillRecoveryTest, AnOperationOnASkillBeingInstalledWaitsItsTurn) {
  for (const bool dependencies : {true, false}) {
    SCOPED_TRACE(dependencies ? "with dependencies to install" : "without dependencies");
    fs::remove_all(installed(kSkill));
    hub_version("1.0.0");
    if (!dependencies) fs::remove(hub(kSkill) / "scripts" / "package.json");
    const fs::path hold = home() / ("hold-install-" + std::to_string(runs("install") + 1));
    const fs::path started = hold_next("install");
    const std::size_t ends = ended();
    ASSERT_TRUE(record_call("install_custom_skill", {{"skillName", kSkill}}).ok);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }));
    EXPECT_EQ(record_call("register_custom_skill", {{"skillName", kSkill}}).text,
              "Skill \"checkpoint\" at " + installed(kSkill).string() +
                  " is being changed by another operation right now; try again once it has finished");
    fs::remove(hold);
    ASSERT_TRUE(test::eventually([&] { return ended() > ends; }, 30s));
    EXPECT_EQ(last_done(), "0");
    expect_works(installed(kSkill), "1.0.0");
    expect_link(installed(kSkill));
    expect_clean_ending();
  }
}

// ---- the user's ".checkpoint.previous" ----

// A folder of that name is the user's unless it holds what this
// application's record of the skill's copy says (the copy an earlier build
// moved aside): never removed or renamed, whatever the install does.
TEST_F(SkillRecoveryTest, AUsersPreviousFolderIsNeverTakenForTheApplications) {
  const fs::path previous = installed(".checkpoint.previous");
  struct Case {
    const char* name;
    bool reinstall;
    bool fails;
    bool users_own_skill;
    std::string error;  // the install's rejection
    std::optional<std::string> version;
  } cases[] = {
      {"first install", false, false, false, "", "2.0.0"},
      {"failed first install", false, true, false, "", std::nullopt},
      {"reinstall", true, false, false, "", "2.0.0"},
      {"refused: the user's own skill", false, false, true,
       "Skill \"checkpoint\" already exists at " + installed(kSkill).string() +
           " and was not installed by Mossling; rename or remove it first",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed(kSkill));
    fs::remove(skill_install_records_path(home().string()));
    add_users_things();
    hub_version("1.0.0");
    if (c.reinstall) {
      ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
    }
    if (c.users_own_skill) test::write_file(installed(kSkill) / "SKILL.md", "---\nname: my checkpoint\n---\n");
    hub_version("2.0.0");
    if (c.fails) test::write_file(home() / ("fail-install-" + std::to_string(runs("install") + 1)), "");
    test::CallOutcome out = run_to_end("install_custom_skill", {{"skillName", kSkill}});
    if (!c.error.empty()) {
      EXPECT_EQ(out.text, c.error);
      EXPECT_EQ(test::read_file(installed(kSkill) / "SKILL.md"), "---\nname: my checkpoint\n---\n");
    } else if (c.version) {
      expect_works(installed(kSkill), *c.version);
    } else {
      expect_absent(installed(kSkill));
    }
    expect_users_things_untouched();
  }

  // The copy an earlier build moved aside while it reinstalled, with its half
  // copy in place: the next start puts the recorded copy back. A folder in
  // its place that holds anything but a hub version's files is someone's
  // work since: both stay, and the log says why.
  for (const bool worked_on : {false, true}) {
    SCOPED_TRACE(worked_on ? "a note in the half copy" : "a half copy");
    fs::remove_all(installed(kSkill));
    fs::remove_all(previous);
    hub_version("1.0.0");
    ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
    fs::rename(installed(kSkill), previous);
    hub_version("2.0.0");
    test::write_file(installed(kSkill) / "SKILL.md", test::read_file(hub(kSkill) / "SKILL.md"));
    test::write_file(installed(kSkill) / "install.sh", kInstallScript);
    if (worked_on) test::write_file(installed(kSkill) / "my-notes.md", "the user's");
    startup_hooks().recover_skills(home().string());
    if (!worked_on) {
      expect_works(installed(kSkill), "1.0.0");
      expect_absent(previous);
      continue;
    }
    EXPECT_EQ(test::read_file(installed(kSkill) / "my-notes.md"), "the user's");
    EXPECT_EQ(test::read_file(previous / "metadata.json"), R"({"version":"1.0.0","author":"mossling"})");
    EXPECT_EQ(test::log_lines_containing("leaving " + previous.string() + " beside " + installed(kSkill).string() +
                                         " — " + installed(kSkill).string() + " holds files that are no hub "
                                         "version's of checkpoint")
                  .size(),
              1u);
  }
}

// ---- a record file that is a link or cannot be read ----

// The records are only ever the application's own file: a link in their
// place is not read (a folder it names stays the user's) and not written
// through; what cannot be read there (a folder in its place here) is not
// written over. An install or a registration that could not be recorded is
// refused before anything is copied, saying why, not that the copy there is
// the user's.
TEST_F(SkillRecoveryTest, ARecordFileThatIsALinkOrUnreadableIsNeverWrittenOver) {
  const fs::path records = skill_install_records_path(home().string());
  struct Case {
    const char* name;
    std::string contents;  // empty: a link to a file that claims the user's "mine"
    std::string why;       // after "<records file>: "; empty: any parser's text
  } cases[] = {
      {"a link", "", "it is a link"},
      {"a folder", "/", "it is a folder"},
  };
  test::write_file(installed("mine") / "SKILL.md", "---\nname: mine\n---\n");
  test::write_file(installed("mine") / "metadata.json", R"({"version":"1.0.0"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(records);
    fs::remove_all(installed(kSkill));
    hub_version("1.0.0");
    ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
    hub_version("2.0.0");
    const json claim = {{"copies",
                         {{skill_record_key(installed("mine")),
                           {{"skill", "mine"}, {"origin", "installed"}, {"contents", *skill_copy_contents(installed("mine"))}}}}}};
    const fs::path elsewhere = home() / "elsewhere.json";
    test::write_file(elsewhere, claim.dump());
    fs::remove(records);
    if (c.contents.empty()) fs::create_symlink(elsewhere, records);
    else fs::create_directories(records);
    const std::size_t events = app->events().size();

    test::CallOutcome listed = call("list_custom_skills", json::object());
    for (const json& skill : listed.value)
      if (skill["dir_name"] == "mine") {
        EXPECT_EQ(skill["source"], "user");
      }
    const std::string refused = records.string() + ": " + c.why;
    for (const auto& [command, kind] : {std::pair{"install_custom_skill", "install"},
                                        std::pair{"register_custom_skill", "registration"}}) {
      test::CallOutcome out = call(command, {{"skillName", kSkill}});
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.text.rfind("Cannot record the " + std::string(kind) + " of \"checkpoint\": " + refused, 0), 0u)
          << out.text;
    }
    EXPECT_TRUE(record_call("check_and_update_skill_versions", json::object()).ok);
    EXPECT_EQ(app->events().size(), events);
    EXPECT_EQ(test::read_file(installed(kSkill) / "metadata.json"), R"({"version":"1.0.0","author":"mossling"})");
    if (c.contents.empty()) {
      EXPECT_TRUE(fs::is_symlink(records));
    } else {
      EXPECT_TRUE(fs::is_directory(records));
      fs::remove(records);
    }
    EXPECT_EQ(test::read_file(elsewhere), claim.dump());
  }
}

// An empty records file holds no records; one read whole that is not records
// (cut off by a full disk, a stray value) is set aside under a name of its
// own, the work goes on without records, and the next operation's output
// says so once.
TEST_F(SkillRecoveryTest, AnEmptyOrDamagedRecordFileDoesNotStopTheSkills) {
  const fs::path records = skill_install_records_path(home().string());
  struct Case {
    const char* name;
    std::string contents;
    bool damaged;
  } cases[] = {
      {"empty", "", false},
      {"blank", " \n\t\n", false},
      {"not records", "[]", true},
      {"records of nothing", R"({"copies": []})", true},
      {"cut off", R"({"copies": {"/x": )", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(installed(kSkill));
    for (const std::string& name : test::entries(records.parent_path()))
      if (name.starts_with("skill-installs.json")) fs::remove(records.parent_path() / name);
    hub_version("1.0.0");
    test::write_file(records, c.contents);
    const std::size_t outputs = app->events_named("skill-op-output").size();
    const std::string set_aside = " — set aside as " + records.string() + ".damaged-";
    const std::size_t logged = test::log_lines_containing(set_aside).size();

    ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
    EXPECT_EQ(last_done(), "0");
    expect_works(installed(kSkill), "1.0.0");
    std::vector<std::string> aside;
    for (const std::string& name : test::entries(records.parent_path()))
      if (name.starts_with("skill-installs.json.damaged-")) aside.push_back(name);
    std::size_t told = 0;
    const auto said = app->events_named("skill-op-output");
    for (std::size_t i = outputs; i < said.size(); ++i)
      told += said[i].payload.get<std::string>().find("could not be read") != std::string::npos;
    if (!c.damaged) {
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(told, 0u);
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::read_file(records.parent_path() / aside.front()), c.contents);
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(test::log_lines_containing(set_aside).size(), logged + 1);
    // Said once: the next operation goes on without it.
    hub_version("2.0.0");
    EXPECT_EQ(call("register_custom_skill", {{"skillName", kSkill}}).value["output"],
              "Skill \"checkpoint\" already registered at " + installed(kSkill).string() + ".");
  }
}

// ---- a dependency install that never ends ----

// The update's dependency install stops, with its whole group, at the
// background line limit, and the update fails so that the next pass tries
// again. Picked up after a kill, it runs outside the recovery's one pass at
// a time: another skill is installed meanwhile, and only this one answers
// that it is being changed.
TEST_F(SkillRecoveryTest, AnEndlessDependencyInstallIsBoundedAndHoldsOnlyItsSkill) {
  timing().background_line_limit = 1500ms;
  hub_version("1.0.0");
  ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}}).ok);
  hub_version("2.0.0");
  const fs::path bun = hold_next("bun");
  std::optional<test::CallOutcome> out = test::finish_within<test::CallOutcome>(
      20s, [&] { return record_call("check_and_update_skill_versions", json::object()); });
  ASSERT_TRUE(out.has_value()) << "the update waited for a dependency install without end";
  EXPECT_EQ(out->text, "[]");
  const pid_t pid = std::stoi(test::read_file(bun));
  EXPECT_TRUE(test::eventually([&] {
    std::optional<ProcessEntry> process = read_process(pid);
    return !process || !process->running();
  }));
  EXPECT_FALSE(fs::exists(installed(kSkill) / "metadata.json")) << "the next pass would not try again";
  EXPECT_FALSE(test::log_lines_containing("deps install failed for checkpoint: Stopped after 0 minutes without an end.")
                   .empty());

  // The update stopped half way; its dependency install is picked up at
  // the next start and holds, outside the one-pass lock.
  timing().background_line_limit = 60s;
  test::write_file(installed(kSkill) / "metadata.json", R"({"version":"1.0.0","author":"mossling"})");
  settle_in_place(home().string(), installed(kSkill), kSkill, CopyOrigin::installed);
  ASSERT_NO_FATAL_FAILURE(run_killed(SkillStep::copying, "check_and_update_skill_versions", json::object(),
                                     std::nullopt));
  const fs::path held = home() / ("hold-bun-" + std::to_string(runs("bun") + 1));
  const fs::path running = hold_next("bun");
  std::thread start([&] { startup_hooks().recover_skills(home().string()); });
  ASSERT_TRUE(test::eventually([&] { return fs::exists(running); }, 20s));
  std::optional<test::CallOutcome> other = test::finish_within<test::CallOutcome>(
      10s, [&] { return run_to_end("install_custom_skill", {{"skillName", "reminders"}}); });
  EXPECT_TRUE(other.has_value()) << "another skill waited for the dependency install";
  EXPECT_EQ(record_call("register_custom_skill", {{"skillName", kSkill}}).text,
            "Skill \"checkpoint\" at " + installed(kSkill).string() +
                " is being changed by another operation right now; try again once it has finished");
  fs::remove(held);
  start.join();
  expect_works(installed(kSkill), "2.0.0");
  EXPECT_TRUE(recorded_skill_ops(home().string()).empty());
}

// ---- two agents whose workspaces are one folder ----

TEST_F(SkillRecoveryTest, TwoAgentsSharingAWorkspaceGetOneCopy) {
  hub_version("1.0.0");
  fs::create_directories(home() / "shared");
  fs::create_directory_symlink(home() / "shared", home() / "shared-link");
  test::write_file(test::gateway_config_path(home()),
                   R"({"agents":{"list":[{"id":"a","workspace":"~/shared"},{"id":"b","workspace":"~/shared-link"},)"
                   R"({"id":"c","workspace":"~/shared"}]}})");
  const fs::path copy = home() / "shared" / "skills" / kSkill;
  ASSERT_TRUE(run_to_end("install_custom_skill", {{"skillName", kSkill}, {"agentIds", {"a", "b", "c"}}}).ok);
  EXPECT_EQ(last_done(), "0");
  EXPECT_EQ(skill_events(), (std::vector<std::string>{"out:Running install.sh for \"checkpoint\"...\n",
                                                      "out:Working directory: " + copy.string() + "\n",
                                                      "out:linked " + test::read_file(copy / "metadata.json") + "\n",
                                                      "done:0"}));
  expect_works(copy, "1.0.0");
  expect_link(copy);
  EXPECT_EQ(runs("install"), 1);
}

}  // namespace
}  // namespace mossling

