#include "setup/qmd_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/timing.hpp"
#include "setup/setup_test_support.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// The stand-in fixture for its restored timing; the gateway plays no part.
class QmdCommands : public test::StandinCliTest {
 protected:
  json run(const char* command) { return call(command).value; }
};

TEST_F(QmdCommands, InstallThroughNpm) {
  test::use_shared_fake(sandbox(), "npm");
  EXPECT_EQ(run("ensure_qmd_installed"), json({{"command", "npm install -g @tobilu/qmd@latest 2>&1"},
                                               {"output", "added 1 package in 1s\n"},
                                               {"exit_code", 0}}));
  EXPECT_EQ(sandbox().recorded_calls("npm"), std::vector<Argv>({{"install", "-g", "@tobilu/qmd@latest"}}));

  ::setenv("NPM_FAKE_INSTALL", "fail", 1);
  json failed = run("ensure_qmd_installed");
  EXPECT_EQ(failed["exit_code"], 1);
  // Standard error is merged into the output in the order it was written.
  EXPECT_EQ(failed["output"],
            "npm error code E404\nnpm error 404 Not Found - GET https://registry.npmjs.org/ - Not found\n");
}

TEST_F(QmdCommands, CheckAvailable) {
  // No qmd of this machine may answer; the fakes need the system's tools.
  ::setenv("PATH", (sandbox().bin().string() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_EQ(run("check_qmd_available"),
            json({{"command", "command -v qmd && qmd --version 2>&1"}, {"output", ""}, {"exit_code", 1}}));
  test::use_shared_fake(sandbox(), "qmd");
  EXPECT_EQ(run("check_qmd_available")["output"], (sandbox().bin() / "qmd").string() + "\nqmd 1.0.7\n");
}

TEST_F(QmdCommands, IndexStatusOfTheMainAgent) {
  test::use_shared_fake(sandbox(), "qmd");
  struct Case {
    const char* state_dir;  // nullptr: HOME/.tidewell
    bool home = true;
  } cases[] = {{nullptr}, {"/var/tmp/state dir/it's"}, {nullptr, false}, {"/s", false}};
  for (const Case& c : cases) {
    if (c.state_dir) ::setenv("TIDEWELL_STATE_DIR", c.state_dir, 1);
    else ::unsetenv("TIDEWELL_STATE_DIR");
    if (!c.home) ::unsetenv("HOME");
    const std::string qmd =
        (c.state_dir ? std::string(c.state_dir) : (c.home ? sandbox().home().string() : "") + "/.tidewell") +
        "/agents/main/qmd";
    json out = run("get_qmd_index_status");
    ::setenv("HOME", sandbox().home().c_str(), 1);
    EXPECT_EQ(out["command"], "QMD_CONFIG_DIR=" + test::shell_quote(qmd + "/xdg-config") +
                                  " XDG_CACHE_HOME=" + test::shell_quote(qmd + "/xdg-cache") +
                                  " NO_COLOR=1 qmd status");
    EXPECT_EQ(out["output"], "QMD Status\n\nIndex: " + qmd + "/xdg-cache/qmd/index.sqlite\nConfig: " + qmd +
                                 "/xdg-config\nDocuments: 3 (updated 2m ago)\n");
    EXPECT_EQ(sandbox().recorded_calls("qmd").back(), Argv({"status"}));
  }
}

TEST_F(QmdCommands, IndexStatusTimeLimit) {
  test::use_shared_fake(sandbox(), "qmd");
  timing().qmd_status_limit = 1s;
  ::setenv("QMD_FAKE_SLEEP_S", "1.5", 1);
  EXPECT_EQ(run("get_qmd_index_status")["output"], "Timed out");
}

}  // namespace
}  // namespace mossling
