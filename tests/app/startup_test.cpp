/*
 * Exercises what the app does at launch: finding the resource folder, recording its runtimes
 * folder in a set-once slot, extending the environment and starting background work. The folder
 * found by resource_dir() is what init_runtimes_dir() searches, and prepare_environment() ends
 * with the process-wide slot filled or left unset. That slot cannot be emptied again, so the cases
 * that fill it run in a fresh process, while the others hand in a SetOnceText of their own.
 */
#include <future>

#include "app/managed_state.hpp"
#include "app/runtimes_dir.hpp"
#include "app/startup.hpp"
#include "core/child_process.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::AppTest;

class Startup : public AppTest {};

TEST_F(Startup, ResourceDirIsTheOverrideOrBesideTheExecutable) {
  ::setenv("MOSSLING_RESOURCES_DIR", "/somewhere/res", 1);
  EXPECT_EQ(resource_dir().value(), fs::path("/somewhere/res"));
  ::unsetenv("MOSSLING_RESOURCES_DIR");
  fs::path exe = fs::read_symlink("/proc/self/exe");
  // Two levels up from the program, then down: /opt/m/bin/tests would give /opt/m/share/mossling.
  EXPECT_EQ(resource_dir().value(), exe.parent_path().parent_path() / "share" / "mossling");
}

TEST_F(Startup, RuntimesFolderFillsTheSlotAndLogsWhereItIs) {
  fs::path res = sandbox().root() / "res";
  fs::create_directories(res / "runtimes");
  SetOnceText slot;
  init_runtimes_dir(res, slot);
  const std::string runtimes = (res / "runtimes").string();
  EXPECT_EQ(slot.get(), runtimes);

  std::vector<json> lines = test::read_log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["l"], "INFO");
  EXPECT_EQ(lines[0]["s"], "runtimes");
  EXPECT_EQ(lines[0]["m"], "resolve_runtimes_dir: resource_dir=" + runtimes);
  EXPECT_EQ(lines[1]["m"], "init_runtimes_dir: resolved to " + runtimes);
  EXPECT_NE(lines[0]["f"], lines[1]["f"]);  // each call names its own line
}

// The slot keeps the path through the link, not the real-runtimes folder it leads to, so the
// recorded path must not be canonicalised.
TEST_F(Startup, RuntimesThroughASymlinkCount) {
  fs::path res = sandbox().root() / "res";
  fs::create_directories(sandbox().root() / "real-runtimes");
  fs::create_directories(res);
  fs::create_directory_symlink(sandbox().root() / "real-runtimes", res / "runtimes");
  SetOnceText slot;
  init_runtimes_dir(res, slot);
  EXPECT_EQ(slot.get(), (res / "runtimes").string());
}

TEST_F(Startup, MissingRuntimesLeaveTheSlotUnset) {
  fs::path res_with_file = sandbox().root() / "res";
  test::write_file(res_with_file / "runtimes", "not a folder");
  // Three ways to have no runtimes: the name belongs to a plain file, the resource folder does not
  // exist, or finding that folder already failed.
  const Result<fs::path> inputs[] = {Result<fs::path>(res_with_file),
                                     Result<fs::path>(sandbox().root() / "nothing-here"),
                                     Result<fs::path>(Err("no resource folder"))};
  for (const Result<fs::path>& resources : inputs) {
    SetOnceText slot;
    init_runtimes_dir(resources, slot);
    EXPECT_EQ(slot.get(), std::nullopt);
  }
  std::vector<json> lines = test::read_log_lines();
  // Each of the three inputs logs an ERROR followed by a WARN, so the pairs start at 0, 2 and 4.
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i]["l"], "ERROR");
    EXPECT_EQ(lines[i]["m"], "resolve_runtimes_dir: cannot locate runtimes/ directory");
    EXPECT_EQ(lines[i + 1]["l"], "WARN");
    EXPECT_EQ(lines[i + 1]["m"], "init_runtimes_dir: Cannot locate runtimes/ directory");
  }
}

TEST(SetOnceText, KeepsTheFirstValue) {
  SetOnceText slot;
  EXPECT_EQ(slot.get(), std::nullopt);
  EXPECT_TRUE(slot.set("first"));
  // A refused set answers false and leaves the first value in place.
  EXPECT_FALSE(slot.set("second"));
  EXPECT_EQ(slot.get(), "first");
}

TEST_F(Startup, PrepareEnvironmentExtendsOnlyWithRuntimes) {
  fs::path res = sandbox().root() / "res";
  fs::create_directories(res / "runtimes");
  ::setenv("MOSSLING_RESOURCES_DIR", res.c_str(), 1);
  ::setenv("BUN_INSTALL", "/mine", 1);
  // Filling the slot in this process would leak into later tests, such as those that expect it
  // unset. The child still sees the two variables set above.
  test::expect_in_fresh_process([res] {
    std::vector<std::string> problems;
    prepare_environment();
    if (runtimes_dir() != (res / "runtimes").string()) problems.push_back("slot not set");
    if (std::string(std::getenv("BUN_INSTALL")) != "") problems.push_back("BUN_INSTALL kept");
    std::string path = std::getenv("PATH");
    // Searching backwards from position 0 can only match at the start, and the colon makes git/bin
    // the complete first entry.
    if (path.rfind((res / "runtimes" / "git" / "bin").string() + ":", 0) != 0)
      problems.push_back("PATH does not start with the runtimes: " + path);
    return problems;
  });
  // The folder exists but holds no runtimes, so this second child must leave everything as it was.
  // BUN_INSTALL is still /mine here because the first child changed only its own copy.
  test::write_file(sandbox().root() / "elsewhere" / "x", "");
  ::setenv("MOSSLING_RESOURCES_DIR", (sandbox().root() / "elsewhere").c_str(), 1);
  test::expect_in_fresh_process([] {
    std::vector<std::string> problems;
    std::string path_before = std::getenv("PATH");
    prepare_environment();
    if (runtimes_dir()) problems.push_back("slot set");
    if (std::string(std::getenv("BUN_INSTALL")) != "/mine") problems.push_back("BUN_INSTALL changed");
    if (std::getenv("PATH") != path_before) problems.push_back("PATH changed");
    return problems;
  });
}

TEST_F(Startup, BackgroundWorkGetsTheHomeFolderAndTheApp) {
  // The hooks capture these promises by reference, so each future is waited for before the test
  // returns. A hook that never runs shows up as a hang in get(), not as a failed expectation.
  std::promise<std::optional<std::string>> home_given;
  std::promise<void> installed;
  std::promise<AppHandle*> proxy_app;
  std::promise<std::optional<std::string>> recovery_home;
  StartupHooks hooks{
      [&](std::optional<std::string> home) { home_given.set_value(std::move(home)); },
      [&] { installed.set_value(); },
      [&](std::shared_ptr<AppHandle> a) { proxy_app.set_value(a.get()); },
      [&](std::optional<std::string> home) { recovery_home.set_value(std::move(home)); }};
  start_background_work(app, hooks);
  EXPECT_EQ(home_given.get_future().get(), sandbox().home().string());
  installed.get_future().get();
  // The hook receives shared ownership; comparing raw pointers shows it is the same app object.
  EXPECT_EQ(proxy_app.get_future().get(), app.get());
  EXPECT_EQ(recovery_home.get_future().get(), sandbox().home().string());
}

TEST_F(Startup, WithoutHomeTheCleanerGetsNothing) {
  ::unsetenv("HOME");
  std::promise<std::optional<std::string>> home_given;
  // Only one hook is replaced; the others keep their defaults.
  StartupHooks hooks;
  hooks.remove_legacy_runtimes = [&](std::optional<std::string> home) {
    home_given.set_value(std::move(home));
  };
  start_background_work(app, hooks);
  // A missing HOME reaches the hook as no value, not as an empty path.
  EXPECT_EQ(home_given.get_future().get(), std::nullopt);
}

TEST_F(Startup, ManagedStateStartsEmpty) {
  ManagedState& s = app->state();
  EXPECT_FALSE(s.skill_process.slot->lock()->has_value());
  EXPECT_TRUE(s.whatsapp_login_pid.logins.lock()->empty());
  // The outer star reads the guarded pointer through the temporary lock, which is released at the
  // end of the statement.
  EXPECT_EQ(*s.gateway.child->lock(), nullptr);
  EXPECT_FALSE((*s.gateway.log_tail_stop.lock())->load());
  EXPECT_FALSE((*s.gateway.watchdog_cancel.lock())->load());
  EXPECT_EQ(*s.proxy.server_handle.lock(), nullptr);
  EXPECT_EQ(*s.proxy.port.lock(), 0);
  EXPECT_EQ(s.proxy.tunnel, nullptr);  // made by the tunnel code when it first looks
  // Comparing addresses proves that lookup by type gives the very member, not a copy.
  EXPECT_EQ(&app->state<GatewayState>(), &s.gateway);
}

}  // namespace
}  // namespace mossling
