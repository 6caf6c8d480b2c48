/*
 * Calls the two detection commands in a sandboxed home and checks their answers against the state
 * folder, the health command and the gateway's HTTP side. Those three are looked at in that order:
 * a missing or incomplete ~/.tidewell ends the detection, then a passing health command does, and
 * the HTTP probe is left for a command that fails or hangs. The tests set each stage up through
 * the folder's contents, the TIDEWELL_FAKE_HEALTH_CLI knobs and a gateway started on the test
 * port. The last test covers the text helper that turns the health command's output into the hint
 * at the end of a message.
 */
#include "setup/detection.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "gateway/gateway_test_support.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::count_log_messages;

class Detection : public test::GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // Room for a login shell to start on a busy machine.
    timing().setup_health_limit = 3s;
  }
  fs::path state_dir() { return sandbox().home() / ".tidewell"; }
  std::string logs_path() { return (state_dir() / "logs").string(); }
  std::string base_url() { return fmt::format("http://127.0.0.1:{}", port); }

  // Both commands, checked against each other: the mode follows the status.
  json detect() {
    // Two separate commands run here, so a log count taken after detect() covers both. Only
    // "running_healthy" gives mode "app"; "installed_not_running" and the rest give "setup", with
    // the message repeated as the reason.
    test::CallOutcome state = call("detect_setup_state");
    test::CallOutcome out = call("detect_tidewell");
    EXPECT_TRUE(out.ok && state.ok) << out.text << state.text;
    bool healthy = out.value["status"] == "running_healthy";
    EXPECT_EQ(state.value, json({{"mode", healthy ? "app" : "setup"},
                                 {"reason", out.value["message"]}}));
    return out.value;
  }
};

// The raw text is compared, which pins the null fields as well as the values. HOME belongs to the
// whole process, so it is put back as soon as both answers are in.
TEST_F(Detection, WithoutHomeNothingIsFound) {
  ::unsetenv("HOME");
  test::CallOutcome out = call("detect_tidewell");
  test::CallOutcome state = call("detect_setup_state");
  ::setenv("HOME", sandbox().home().c_str(), 1);
  EXPECT_EQ(out.text,
            R"({"status":"not_found","endpoint":null,"message":"HOME not set","logs_path":null})");
  EXPECT_EQ(state.text, R"({"mode":"setup","reason":"HOME not set"})");
}

TEST_F(Detection, StateFolderDecidesBeforeTheGatewayIsAsked) {
  fs::remove_all(state_dir());
  EXPECT_EQ(detect(), json({{"status", "not_found"},
                            {"endpoint", nullptr},
                            {"message", "~/.tidewell does not exist yet."},
                            {"logs_path", nullptr}}));
  write_config();  // a folder holding only the configuration
  EXPECT_EQ(detect(), json({{"status", "installed_broken"},
                            {"endpoint", nullptr},
                            {"message",
                             "Tidewell CLI found but ~/.tidewell is missing workspace or agents."},
                            {"logs_path", logs_path()}}));
  // Neither of the two states above got as far as the HTTP probe.
  EXPECT_EQ(count_log_messages("gateway_health_base_url"), 0);
}

struct ProbeCase {
  const char* name;
  const char* folder;      // what ~/.tidewell holds besides the config
  const char* health_cli;  // TIDEWELL_FAKE_HEALTH_CLI, "" for a real check
  bool gateway_up;
  bool tidewell_on_path;
  const char* status;
  const char* endpoint;  // "cli", "base" for the base URL, "" for null
  const char* message;   // "{}" stands for the port
};

// Either folder alone gets past the folder check: the rows with only "agents" and those with only
// "workspace" both reach the health command. In the rows that end "not ready", the tail is the
// first line of the command's output, or the "Run:" hint when there was none.
const ProbeCase kProbeCases[] = {
    {"command passes", "agents", "", true, true, "running_healthy", "cli",
     "Tidewell is installed and healthy."},
    {"command fails, /health answers", "workspace", "fail", true, true, "running_healthy", "base",
     "Tidewell is installed and gateway is reachable."},
    {"command hangs, /health answers", "workspace", "slow", true, true, "running_healthy", "base",
     "Tidewell is installed and gateway is reachable."},
    {"command hangs, gateway down", "workspace", "slow", false, true, "installed_not_running", "",
     "Tidewell is installed but health check timed out. Start Tidewell to continue."},
    {"two lines with CR LF", "workspace", "fail-lines", false, true, "installed_not_running", "",
     "Tidewell is installed but not ready. Gateway not reachable at 127.0.0.1:{}"},
    {"no output", "agents", "empty", false, true, "installed_not_running", "",
     "Tidewell is installed but not ready. Run: tidewell health"},
    {"no gateway program", "workspace", "", false, false, "installed_not_running", "",
     "Tidewell is installed but not ready. zsh:1: command not found: tidewell"},
};

TEST_F(Detection, HealthCommandThenHttpProbeDecide) {
  // Longer than the 3 s limit from SetUp, so the "slow" rows end by the time limit and not by the
  // command's own answer.
  set_knob("TIDEWELL_FAKE_HEALTH_CLI_SLEEP_MS", "7000");
  for (const ProbeCase& c : kProbeCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_dir());
    write_config();
    fs::create_directories(state_dir() / c.folder);
    // The knob stays in the environment between rows, so a row with an empty value has to unset it
    // or it would inherit the one before.
    if (*c.health_cli) set_knob("TIDEWELL_FAKE_HEALTH_CLI", c.health_cli);
    else ::unsetenv("TIDEWELL_FAKE_HEALTH_CLI");
    // create_symlink fails on an existing name, and the last row needs the program gone.
    fs::remove(sandbox().bin() / "tidewell");
    if (c.tidewell_on_path) fs::create_symlink(TIDEWELL_BIN, sandbox().bin() / "tidewell");
    // Declared inside the loop so that no row keeps the gateway object of the row before it; rows
    // with the gateway down leave it empty.
    test::OwnedChild gateway;
    if (c.gateway_up) gateway = start_foreign_gateway();

    json found = detect();
    EXPECT_EQ(found["status"], c.status);
    std::string endpoint = c.endpoint;
    if (endpoint.empty()) EXPECT_TRUE(found["endpoint"].is_null()) << found["endpoint"];
    else EXPECT_EQ(found["endpoint"], endpoint == "base" ? base_url() : endpoint);
    // The pattern comes from the table, hence fmt::runtime; messages without "{}" simply ignore
    // the port.
    EXPECT_EQ(found["message"], fmt::format(fmt::runtime(c.message), port));
    EXPECT_EQ(found["logs_path"], logs_path());
  }
}

// A command that passes settles it: the HTTP side is not asked.
TEST_F(Detection, PassingCommandSkipsTheHttpProbe) {
  fs::create_directories(state_dir() / "workspace");
  auto gateway = start_foreign_gateway();
  EXPECT_EQ(detect()["endpoint"], "cli");
  EXPECT_EQ(count_log_messages("gateway_health_base_url"), 0);
}

// The whole output is trimmed before the first line is cut off, so blanks at the end of that line
// survive when more text follows: "Error: refused  " keeps its two. A CR is dropped only as part
// of CR LF; alone, as in "a\rb", it ends no line.
TEST(HealthFailureHint, FirstLineOfTheTrimmedOutput) {
  struct Case {
    const char* output;
    const char* hint;
  } cases[] = {
      {"line1\r\nline2", "line1"},
      {"\n\n  Error: refused  \nmore\n", "Error: refused  "},
      {" \r\n\t", "Run: tidewell health"},
      {"", "Run: tidewell health"},
      {"a\rb", "a\rb"},
  };
  for (const Case& c : cases) EXPECT_EQ(health_failure_hint(c.output), c.hint) << c.output;
}

}  // namespace
}  // namespace mossling
