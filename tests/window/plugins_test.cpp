// The shell's plugins in the real program: a deep link handed over by a
// second launch reaches the page, the launch's own link is the current one,
// and an update verified and installed through the page restarts into the new
// program after the exit sequence.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "core/child_process.hpp"
#include "minisign_signer.hpp"
#include "support/eventually.hpp"
#include "update_server.hpp"
#include "window/window_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

class PluginWindowTest : public WindowFixture {
 protected:
  // The program started with `env` and `args` added, through a small script
  // the driver launches (it passes its own arguments on).
  std::string wrapper(const std::string& program, const std::string& env, const std::string& args) {
    const fs::path script = sandbox().root() / "mossling-launch";
    test::write_file(script, fmt::format("#!/bin/sh\n{} exec {} \"$@\" {}\n", env, test::shell_quote(program), args));
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  // A copy of the program at `at`, as an install would put it there.
  static fs::path install_program(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::copy_file(MOSSLING_BIN, at);
    return at;
  }

  // Waits for the replacement program to have run; the shell creates the
  // marker before it writes the line, so the wait is for the line.
  void expect_new_program_ran(const std::string& marker) {
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(marker).empty(); }, kWait)) << log_text();
    EXPECT_EQ(test::read_file(marker), "new program 0\n");
  }

  // The replacement program: it only records that it ran, with its argument count.
  static std::string new_program(const std::string& marker) {
    return fmt::format("#!/bin/sh\necho \"new program $#\" > {}\n", test::shell_quote(marker));
  }

  // Offers version 0.2.0 (`artifact`, signed with a fresh key) to the program's
  // updater; answers the environment that points the program at it.
  std::string serve_update(update_standin::UpdateServer& server, const std::string& artifact) {
    const update_standin::SigningKey key = update_standin::generate_signing_key();
    update_standin::Route manifest;
    manifest.body = update_standin::release_manifest("0.2.0", "### New\n- restart", "2026-06-10T12:00:00Z",
                                                     server.base_url() + "/artifacts/mossling-0.2.0",
                                                     update_standin::sign_release(key, artifact, "0.2.0"));
    server.set_route("/updates/linux/x86_64/0.1.2026060301", manifest);
    update_standin::Route file;
    file.body = artifact;
    file.content_type = "application/octet-stream";
    server.set_route("/artifacts/mossling-0.2.0", file);
    return fmt::format("MOSSLING_UPDATE_ENDPOINT={} MOSSLING_UPDATE_PUBKEY={}",
                       test::shell_quote(server.base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}"),
                       update_standin::public_key_setting(key));
  }

  // Runs the program once more, as the desktop would for a link; its exit status.
  int second_launch(const std::vector<std::string>& args) {
    SpawnOptions opts;
    opts.argv = {MOSSLING_BIN};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.stdout_mode = Stdio::null;
    opts.stderr_mode = Stdio::null;
    Result<ChildProcess> child = ChildProcess::spawn(opts);
    EXPECT_TRUE(child) << child.error();
    if (!child) return -1;
    Result<std::optional<ExitStatus>> status = child->wait_for(kWait);
    EXPECT_TRUE(status && *status) << "the second launch ends";
    return status && *status ? (*status)->code().value_or(-1) : -1;
  }
};

TEST_F(PluginWindowTest, ADeepLinkFromASecondLaunchReachesThePage) {
  launch(wrapper(MOSSLING_BIN, "", "'mossling://launch/start?from=desktop'"));
  ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
  EXPECT_EQ(settle("window.__MOSSLING_BRIDGE__.deepLink.getCurrent()")["value"],
            json::array({"mossling://launch/start?from=desktop"}));
  ASSERT_TRUE(run(R"(window.__links = [];
                     await window.__MOSSLING_BRIDGE__.listen("deep-link://new-url", (e) => window.__links.push(e.payload));
                     return true;)")["ok"]);

  EXPECT_EQ(second_launch({"mossling://auth/callback?token=t"}), 0);
  ASSERT_TRUE(session().wait_until("window.__links.length === 1", kWait));
  EXPECT_EQ(settle("Promise.resolve(window.__links)")["value"],
            json::parse(R"([["mossling://auth/callback?token=t"]])"));

  // Anything else is still refused before it reaches the running program.
  EXPECT_EQ(second_launch({"--open", "mossling://x"}), 2);
  EXPECT_EQ(second_launch({"mossling-dev://auth/callback?token=t"}), 2);
  EXPECT_EQ(second_launch({"mossling://a", "mossling://b"}), 0);
  ASSERT_TRUE(session().wait_until("window.__links.length === 2", kWait));
  EXPECT_EQ(settle("Promise.resolve(window.__links[1])")["value"], json::array({"mossling://a", "mossling://b"}));
  EXPECT_EQ(settle("window.__MOSSLING_BRIDGE__.deepLink.getCurrent()")["value"],
            json::array({"mossling://launch/start?from=desktop"}));
}

TEST_F(PluginWindowTest, AnInstalledUpdateRunsAfterTheRestart) {
  // The program as installed, which the update replaces.
  const fs::path installed = install_program(sandbox().root() / "prefix" / "bin" / "mossling");

  update_standin::UpdateServer server;
  ASSERT_TRUE(server.start());
  const std::string marker = (sandbox().home() / "restarted.txt").string();
  const std::string artifact = new_program(marker);
  launch(wrapper(installed.string(), serve_update(server, artifact), ""));
  ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
  json r = run(R"(
      const B = window.__MOSSLING_BRIDGE__;
      const update = await B.updater.check();
      const events = [];
      const answer = await B.updater.downloadAndInstall(update.version, (e) => events.push(e));
      return {update, answer, events};)");
  ASSERT_EQ(r["ok"], true) << r.dump();
  const json& v = r["value"];
  EXPECT_EQ(v["update"], json::parse(R"({"version":"0.2.0","body":"### New\n- restart","date":"2026-06-10T12:00:00Z"})"));
  ASSERT_GE(v["events"].size(), 3u) << v.dump();
  EXPECT_EQ(v["events"].front(), json({{"event", "Started"}, {"data", {{"contentLength", artifact.size()}}}}));
  EXPECT_EQ(v["events"].back()["event"], "Finished") << "every event arrives before the answer";
  std::size_t sum = 0;
  for (const json& e : v["events"]) {
    if (e["event"] == "Progress") sum += e["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, artifact.size());
  EXPECT_EQ(test::read_file(installed), artifact);

  const std::string before = log_text();
  // The page goes away with the process; the driver may not see the answer.
  (void)session().execute("window.__MOSSLING_BRIDGE__.process.relaunch(); return true;");
  ASSERT_NO_FATAL_FAILURE(expect_new_program_ran(marker));
  const std::string log = log_text().substr(before.size());
  EXPECT_NE(log.find("shutdown_gateway_child: entry"), std::string::npos) << "the exit sequence ran first";
  EXPECT_NE(log.find(fmt::format("restart: starting {}", installed.string())), std::string::npos) << log;
  end_session();
}

// The page's own update bar: installed where updates are enabled, the program
// finds the new version at start-up, downloads it, and its Restart button
// starts the new program.
TEST_F(PluginWindowTest, TheUpdateBarRestartsIntoTheDownloadedUpdate) {
  const fs::path installed = install_program(sandbox().home() / ".local" / "bin" / "mossling");
  update_standin::UpdateServer server;
  ASSERT_TRUE(server.start());
  const std::string marker = (sandbox().home() / "restarted.txt").string();
  const std::string artifact = new_program(marker);
  launch(wrapper(installed.string(), serve_update(server, artifact), ""));

  ASSERT_TRUE(session().wait_until(
      "document.body.innerText.includes('Update ready (0.2.0) Please restart to apply.')", kWait))
      << log_text();
  EXPECT_EQ(test::read_file(installed), artifact) << "the update is installed before the bar offers the restart";
  (void)session().execute(R"(
      const restart = [...document.querySelectorAll("button")].find((b) => b.textContent === "Restart");
      restart.click();
      return true;)");
  ASSERT_NO_FATAL_FAILURE(expect_new_program_ran(marker));
  end_session();
}

// Without an update the same program comes back: a new process in the old
// one's place, owning the application's name again, with its window.
TEST_F(PluginWindowTest, RestartStartsTheProgramAgainAfterTheExitSequence) {
  const fs::path installed = install_program(sandbox().root() / "prefix" / "bin" / "mossling");
  launch(wrapper(installed.string(), "", ""));
  WindowInfo first = wait_for_window("Mossling", true);
  ASSERT_TRUE(first.pid);
  EXPECT_EQ(display().icon_size(first), std::pair(500, 500)) << "the window shows the program's icon";
  ASSERT_TRUE(session().wait_until("document.readyState === 'complete'", kWait));
  const auto count = [&](std::string_view needle) {
    const std::string log = log_text();
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(count("init_runtimes_dir: "), 1u);
  // The proxy's listener goes with the old program: the new one binds its port.
  const std::string listening =
      fmt::format("start_proxy: listening on 0.0.0.0:{}", std::getenv("MOSSLING_PROXY_PORT"));
  ASSERT_TRUE(test::eventually([&] { return count(listening) == 1; }, kWait)) << log_text();

  (void)session().execute("window.__MOSSLING_BRIDGE__.process.relaunch(); return true;");
  ASSERT_TRUE(test::eventually([&] { return count("init_runtimes_dir: ") == 2; }, kWait)) << log_text();
  EXPECT_TRUE(test::eventually([&] { return count(listening) == 2; }, kWait)) << log_text();
  EXPECT_EQ(count("shutdown_gateway_child: entry"), 1u);
  WindowInfo again = wait_for_window("Mossling", true);
  EXPECT_EQ(again.pid, first.pid) << "the process became the program again";
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", *first.pid)), installed);

  ::kill(*first.pid, SIGTERM);
  EXPECT_TRUE(test::eventually([&] { return count("shutdown_gateway_child: entry") == 2; }, kWait))
      << "the restarted program runs its own exit sequence";
  end_session();
}

}  // namespace
}  // namespace mossling::window_test
