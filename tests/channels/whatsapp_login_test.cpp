// The WhatsApp login run against the stand-in gateway's interactive login.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>

#include <fmt/format.h>

#include "core/file_lock.hpp"

#include "app/managed_state.hpp"
#include "channel_test_support.hpp"
#include "channels/whatsapp.hpp"
#include "support/eventually.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

class WhatsAppLogin : public test::ChannelTest {
 protected:
  // The pids of the logins noted now (nullopt for one not yet running).
  std::vector<std::optional<std::uint32_t>> noted_logins() {
    std::vector<std::optional<std::uint32_t>> pids;
    for (const WhatsAppLoginPid::Login& l : *app->state<WhatsAppLoginPid>().logins.lock()) pids.push_back(l.pid);
    return pids;
  }
  std::optional<std::uint32_t> stored_pid() {
    std::vector<std::optional<std::uint32_t>> pids = noted_logins();
    return pids.empty() ? std::nullopt : pids.back();
  }
  bool qr_lines_out(std::size_t count) {
    return test::eventually([&] {
      auto lines = outputs();
      return static_cast<std::size_t>(
                 std::count(lines.begin(), lines.end(), "warn: this QR code expires in 60 seconds\n")) >= count;
    });
  }
  bool wait_for(std::string_view event, std::size_t count = 1) {
    return app->wait_for_events(event, count, 20s);
  }
  std::vector<std::string> outputs() {
    std::vector<std::string> lines;
    for (const auto& e : app->events_named(kWhatsAppOutputEvent))
      lines.push_back(e.payload.get<std::string>());
    return lines;
  }
  // Every event of the login, by name, in the order emitted.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : app->events()) names.push_back(e.name);
    return names;
  }
  fs::path creds() {
    return sandbox().home() / ".tidewell" / "credentials" / "whatsapp" / "default" / "creds.json";
  }
  // Starts a login whose program first starts `helper` in the background and
  // notes its pid, then goes on with `rest`; answers where the pid is noted.
  fs::path start_login_with_helper(std::string_view helper, std::string_view rest) {
    write_config("{}");
    fs::remove(sandbox().bin() / "tidewell");
    const fs::path pid_file = sandbox().root() / "helper.pid";
    sandbox().write_program("tidewell",
                            fmt::format("{} &\necho $! > {}\n{}", helper, test::shell_quote(pid_file.string()), rest));
    call("run_whatsapp_login", {{"allowFrom", ""}});
    return pid_file;
  }
};

TEST_F(WhatsAppLogin, PreparesTheConfigStreamsTheLoginAndEndsWithDone) {
  write_config(R"({"gateway":{"port":1}})");
  test::CallOutcome out = call("run_whatsapp_login", {{"allowFrom", ""}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.text, "null");
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload_json, "0");
  EXPECT_TRUE(app->events_named(kWhatsAppErrorEvent).empty());
  const json config = read_config();
  EXPECT_EQ(config["plugins"]["entries"]["whatsapp"]["enabled"], true);
  EXPECT_EQ(config["channels"]["whatsapp"],
            json::parse(R"({"dmPolicy":"allowlist","allowFrom":[]})"));
  EXPECT_TRUE(fs::exists(creds()));
  EXPECT_EQ(stored_pid(), std::nullopt);

  // Standard output in its order; the standard error line anywhere among it.
  std::vector<std::string> lines = outputs();
  const auto warn = std::find(lines.begin(), lines.end(), "warn: this QR code expires in 60 seconds\n");
  ASSERT_NE(warn, lines.end());
  lines.erase(warn);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Waiting for WhatsApp connection...\n");
  EXPECT_EQ(lines.back(), "✅ Linked! Credentials saved.\n");
  EXPECT_EQ(event_names().back(), kWhatsAppDoneEvent);
  EXPECT_EQ(tidewell_calls(), (std::vector<json>{{"channels", "login", "--channel", "whatsapp"}}));
}

TEST_F(WhatsAppLogin, SendersAreAppendedOnceAndASettledFileIsNotRewritten) {
  write_config("{}");
  call("run_whatsapp_login", {{"allowFrom", "+1 555, bob,+1-555"}});
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(read_config()["channels"]["whatsapp"]["allowFrom"], json::array({"+1555", "bob"}));

  // The second login finds nothing to change: the comment survives.
  const std::string settled = "// mine\n" + config_text();
  write_config(settled);
  call("run_whatsapp_login", {{"allowFrom", "bob"}});
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent, 2));
  EXPECT_EQ(config_text(), settled);
}

TEST_F(WhatsAppLogin, AnAllowListOfAnotherTypeStaysAndTheLoginRuns) {
  const std::string text =
      R"({"channels":{"whatsapp":{"allowFrom":"+1"}},"plugins":{"entries":{"whatsapp":{"enabled":true}}}})";
  write_config(text);
  call("run_whatsapp_login", {{"allowFrom", "+2"}});
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(config_text(), text);
}

TEST_F(WhatsAppLogin, ConfigFailureIsOneErrorAndNoLogin) {
  const std::string text = R"({"channels":"off"})";
  write_config(text);
  call("run_whatsapp_login", {{"allowFrom", "+1"}});
  ASSERT_TRUE(wait_for(kWhatsAppErrorEvent));
  EXPECT_EQ(app->events_named(kWhatsAppErrorEvent)[0].payload,
            "Config error: channels is not an object");
  EXPECT_EQ(event_names(), (std::vector<std::string>{std::string(kWhatsAppErrorEvent)}));
  EXPECT_EQ(config_text(), text);
  EXPECT_TRUE(tidewell_calls().empty());

  ::unsetenv("HOME");
  call("run_whatsapp_login", {{"allowFrom", ""}});
  ASSERT_TRUE(wait_for(kWhatsAppErrorEvent, 2));
  EXPECT_EQ(app->events_named(kWhatsAppErrorEvent)[1].payload, "Env error: HOME not set");
}

// Carriage returns go, a line that is not UTF-8 is skipped and the lines
// after it still come, all before the exit status.
TEST_F(WhatsAppLogin, OutputLinesAreCleanedAndKeepComing) {
  write_config("{}");
  ::setenv("TIDEWELL_FAKE_LOGIN_CRLF", "1", 1);
  ::setenv("TIDEWELL_FAKE_LOGIN_BAD_UTF8", "1", 1);
  ::setenv("TIDEWELL_FAKE_LOGIN_EXIT", "3", 1);
  call("run_whatsapp_login", {{"allowFrom", ""}});
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 3);
  const std::vector<std::string> lines = outputs();
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.ends_with("\n") && !line.ends_with("\r\n")) << line;
    EXPECT_EQ(line.find("QR refresh"), std::string::npos);
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Scan the QR code with WhatsApp → Linked devices\n"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Error: WhatsApp login failed (connection closed)\n"),
            lines.end());
  EXPECT_EQ(event_names().back(), kWhatsAppDoneEvent);
}

TEST_F(WhatsAppLogin, StopEndsTheLoginWithDoneOne) {
  write_config("{}");
  ::setenv("TIDEWELL_FAKE_LOGIN_HANG", "1", 1);
  call("run_whatsapp_login", {{"allowFrom", ""}});
  // The stand-in waits for a signal once its last line is out.
  ASSERT_TRUE(test::eventually([&] {
    auto lines = outputs();
    return std::find(lines.begin(), lines.end(), "warn: this QR code expires in 60 seconds\n") !=
           lines.end();
  }));
  ASSERT_TRUE(stored_pid().has_value());
  test::CallOutcome stop = call("stop_whatsapp_login");
  EXPECT_EQ(stop.text, "null");
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 1);
  EXPECT_EQ(stored_pid(), std::nullopt);
  EXPECT_FALSE(fs::exists(creds()));
  // Nothing left to stop.
  EXPECT_EQ(call("stop_whatsapp_login").text, "null");
}

// Whatever the login program started goes with it: the signal reaches the
// whole group, and the pipes it held close.
TEST_F(WhatsAppLogin, StopReachesWhatTheLoginStarted) {
  const fs::path pid_file = start_login_with_helper("sleep 300", "echo started\nwait\n");
  ASSERT_TRUE(wait_for(kWhatsAppOutputEvent));
  const pid_t helper = std::stoi(read_file(pid_file));
  call("stop_whatsapp_login");
  // Gone, or a zombie waiting for its new parent.
  const bool helper_ended = test::eventually([&] {
    std::ifstream stat(fmt::format("/proc/{}/stat", helper));
    std::string pid, comm, state;
    return !(stat >> pid >> comm >> state) || state == "Z";
  });
  if (!helper_ended) ::kill(helper, SIGKILL);  // leave nothing running behind a failure
  EXPECT_TRUE(helper_ended);
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 1);
}

// A login that ends but leaves a helper of its own (in a session of its own,
// out of the stop's reach) holding its output still ends: a short grace
// after the exit, then its final event, and the next login may start.
TEST_F(WhatsAppLogin, ALoginThatLeavesAHelperHoldingItsOutputStillEnds) {
  const fs::path pid_file = start_login_with_helper("setsid sleep 30", "echo linking\nexit 0\n");
  const bool ended = wait_for(kWhatsAppDoneEvent);
  if (fs::exists(pid_file)) ::kill(std::stoi(read_file(pid_file)), SIGKILL);  // leave nothing behind
  ASSERT_TRUE(ended);
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 0);
  EXPECT_EQ(outputs(), std::vector<std::string>{"linking\n"});
  EXPECT_EQ(stored_pid(), std::nullopt);
}

}  // namespace
}  // namespace mossling

namespace mossling {
namespace {

// A stop that comes after the call but before the login's shell runs ends
// that login as soon as it runs.
TEST_F(WhatsAppLogin, AStopBeforeTheShellRunsEndsTheLoginWhenItStarts) {
  write_config("{}");
  ::setenv("TIDEWELL_FAKE_LOGIN_HANG", "1", 1);
  {
    // Another program's edit of the configuration, which a configuration step waits for.
    Result<FileLock> held = FileLock::take(config_path());
    ASSERT_TRUE(held && held->held());
    call("run_whatsapp_login", {{"allowFrom", ""}});
    EXPECT_EQ(noted_logins(), (std::vector<std::optional<std::uint32_t>>{std::nullopt}));
    EXPECT_EQ(call("stop_whatsapp_login").text, "null");
  }
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 1);
  EXPECT_TRUE(noted_logins().empty());
}

// A stop with no login running or starting does nothing, and a later login
// runs to its end.
TEST_F(WhatsAppLogin, AStopWithNoLoginNeverEndsALaterOne) {
  write_config("{}");
  EXPECT_EQ(call("stop_whatsapp_login").text, "null");
  call("run_whatsapp_login", {{"allowFrom", ""}});
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent));
  EXPECT_EQ(app->events_named(kWhatsAppDoneEvent)[0].payload, 0);
  EXPECT_TRUE(fs::exists(creds()));
}

// Every running login is kept, and a stop ends them all.
TEST_F(WhatsAppLogin, AStopEndsEveryRunningLogin) {
  write_config("{}");
  ::setenv("TIDEWELL_FAKE_LOGIN_HANG", "1", 1);
  call("run_whatsapp_login", {{"allowFrom", ""}});
  call("run_whatsapp_login", {{"allowFrom", ""}});
  ASSERT_TRUE(qr_lines_out(2));
  ASSERT_EQ(noted_logins().size(), 2u);
  call("stop_whatsapp_login");
  ASSERT_TRUE(wait_for(kWhatsAppDoneEvent, 2));
  for (const auto& done : app->events_named(kWhatsAppDoneEvent)) EXPECT_EQ(done.payload, 1);
  EXPECT_TRUE(noted_logins().empty());
}

}  // namespace
}  // namespace mossling
