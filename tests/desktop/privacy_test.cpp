/*
 * Tests the reset_tcc_permission and check_automation_permission commands with tccutil and sqlite3
 * replaced by scripts, except where the real sqlite3 reads a small database built for the test.
 * Each command is judged by its answer, and often also by the arguments its program received and
 * by the log. The log shows which steps ran, such as whether the database was consulted after the
 * system's own check. Scripts, failure files and time limits have to be in place before the
 * command is called.
 */
#include "desktop/privacy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/child_process.hpp"
#include "desktop/desktop_test_support.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::command_result_of;

// The reset commands are expected to name this one bundle. With two services that makes the "2
// service/bundle combinations" of the success answer.
constexpr const char* kBundleId = "com.brindleworks.mossling";

// Keeps the order of the log, so front() is the earliest match. Callers that use front() without a
// check rely on there being at least one, since it is undefined on an empty vector.
std::vector<std::string> messages_starting(std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& m : test::log_messages())
    if (m.starts_with(prefix)) out.push_back(m);
  return out;
}

class ResetTccPermissionTest : public test::AppTest {
 protected:
  // A tccutil that records its arguments and fails for a service named in
  // $HOME/failing (with its exit code).
  void SetUp() override {
    AppTest::SetUp();
    // The arguments are "reset", the service and the bundle, so $2 is the service. With a file
    // fail-Reminders holding 4, the script prints "cannot reset Reminders" and exits with 4. The
    // call is recorded before that check, so failed runs are listed too.
    sandbox().write_program("tccutil", R"sh(printf '%s\n' "$*" >> "$HOME/tccutil-calls"
if [ -f "$HOME/fail-$2" ]; then printf 'cannot reset %s\n' "$2"; exit "$(cat "$HOME/fail-$2")"; fi
printf 'Successfully reset %s\n' "$2")sh");
  }
  // Takes effect for later runs of the script and lasts until the file is removed.
  void fail(const char* service, int code) {
    test::write_file(sandbox().home() / fmt::format("fail-{}", service), std::to_string(code));
  }
  // The file does not exist until tccutil has run once, and the test of invalid names counts on
  // that reading as an empty string.
  std::string calls() { return test::read_file(sandbox().home() / "tccutil-calls"); }
};

TEST_F(ResetTccPermissionTest, ResetsTheServiceAndAppleEventsAndAnswersTheFirstFailure) {
  const struct {
    const char* what;
    int service_code;
    int apple_events_code;
    CommandResult answer;
  } cases[] = {
      {"both succeed", 0, 0, {"reset_tcc_permission", "Reset 2 service/bundle combinations", 0}},
      {"only the second fails",
       0,
       3,
       {fmt::format("tccutil reset AppleEvents {}", kBundleId), "cannot reset AppleEvents\n", 3}},
      {"both fail", 4, 3, {fmt::format("tccutil reset Reminders {}", kBundleId), "cannot reset Reminders\n", 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The call list is appended to and the failure files stay, so each case has to clear what the
    // last one left. Removing a file that does not exist is no error, which the first case needs.
    fs::remove(sandbox().home() / "tccutil-calls");
    fs::remove(sandbox().home() / "fail-Reminders");
    fs::remove(sandbox().home() / "fail-AppleEvents");
    if (c.service_code != 0) fail("Reminders", c.service_code);
    if (c.apple_events_code != 0) fail("AppleEvents", c.apple_events_code);
    EXPECT_EQ(command_result_of(call("reset_tcc_permission", {{"tccService", "Reminders"}})), c.answer);
    // The same two lines are expected in every case: AppleEvents is still reset after the first
    // reset has failed. With codes 4 and 3 both run, and the answer carries the 4.
    EXPECT_EQ(calls(), fmt::format("reset Reminders {0}\nreset AppleEvents {0}\n", kBundleId));
  }
  // The log covers all the cases, so the first matches come from the one where both resets
  // succeed.
  const std::vector<std::string> running = messages_starting("reset_tcc_permission: running cmd=");
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(running.front(), fmt::format("reset_tcc_permission: running cmd=tccutil reset Reminders {}", kBundleId));
  EXPECT_EQ(messages_starting("reset_tcc_permission: result ").front(),
            "reset_tcc_permission: result exit_code=0 output=Successfully reset Reminders");
}

TEST_F(ResetTccPermissionTest, AppleEventsIsResetTwice) {
  EXPECT_EQ(command_result_of(call("reset_tcc_permission", {{"tccService", "AppleEvents"}})).exit_code, 0);
  // AppleEvents is added to whatever service was asked for, without a check for duplicates, so
  // asking for it by name runs the same reset twice.
  EXPECT_EQ(calls(), fmt::format("reset AppleEvents {0}\nreset AppleEvents {0}\n", kBundleId));
}

TEST_F(ResetTccPermissionTest, InvalidNamesAreRejectedBeforeAnythingRuns) {
  // The accented letter is two UTF-8 bytes outside a-z, so it is refused although it is a letter.
  // The empty name is refused as well.
  for (const char* name : {"", "Remind ers", "Remind_ers", "Remind-ers", "R\xC3\xA9minders", "Reminders;id"}) {
    SCOPED_TRACE(name);
    test::CallOutcome out = call("reset_tcc_permission", {{"tccService", name}});
    // Unlike a failing tccutil, a bad name fails the call itself, and there is no command result
    // to read.
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), fmt::format("Invalid tcc_service \"{}\": only [a-zA-Z0-9] allowed", name));
  }
  EXPECT_EQ(calls(), "");
  // Six names give six "called" lines. A "running" or "result" line would share the prefix and
  // raise the count.
  EXPECT_EQ(messages_starting("reset_tcc_permission").size(), 6u) << "only the called lines";
  for (const std::string& m : messages_starting("reset_tcc_permission"))
    EXPECT_TRUE(m.starts_with("reset_tcc_permission called: tcc_service=")) << m;
}

// The automation check with a TCC database under a temporary HOME, read by
// the real sqlite3.
class AutomationPermissionTest : public test::AppTest {
 protected:
  // Notes has three granted rows from different clients, Mail one row with auth_value 0, and Cal a
  // granted row under another service. A failed ASSERT in here returns only from this helper, and
  // the calling test goes on.
  void make_database() {
    const fs::path db = tcc_database_path(sandbox().home().string());
    // sqlite3 creates a missing database file but not the folders above it.
    fs::create_directories(db.parent_path());
    SpawnOptions o;
    o.argv = {"sqlite3", db.string(),
              "CREATE TABLE access (service TEXT, client TEXT, indirect_object_identifier TEXT, auth_value INTEGER);"
              "INSERT INTO access VALUES ('kTCCServiceAppleEvents', 'a', 'com.example.Notes', 2);"
              "INSERT INTO access VALUES ('kTCCServiceAppleEvents', 'b', 'com.example.Notes', 2);"
              "INSERT INTO access VALUES ('kTCCServiceAppleEvents', 'c', 'com.example.Notes', 2);"
              "INSERT INTO access VALUES ('kTCCServiceAppleEvents', 'a', 'com.example.Mail', 0);"
              "INSERT INTO access VALUES ('kTCCServiceCalendar', 'a', 'com.example.Cal', 2);"};
    Result<ChildProcess> child = ChildProcess::spawn(o);
    ASSERT_TRUE(child) << child.error();
    Result<ExitStatus> status = child->wait();
    ASSERT_TRUE(status && status->success());
  }
  CommandResult check(const std::string& target) {
    return command_result_of(call("check_automation_permission", {{"targetBundleId", target}}));
  }
  static CommandResult granted(const std::string& target) {
    return {fmt::format("check_automation_permission {}", target), "granted", 0};
  }
  static CommandResult denied(const std::string& target) {
    return {fmt::format("check_automation_permission {}", target), "denied", 1};
  }
};

TEST_F(AutomationPermissionTest, TheDatabaseDecides) {
  make_database();
  // The query counts 3 rows for Notes, and a count above zero is a grant. Mail is denied by its
  // auth_value and Cal by its service, so both conditions are put to the test.
  EXPECT_EQ(check("com.example.Notes"), granted("com.example.Notes"));
  EXPECT_EQ(check("com.example.Mail"), denied("com.example.Mail"));
  EXPECT_EQ(check("com.example.Cal"), denied("com.example.Cal"));
  // The -1 from the system's check is not a grant, so the decision passes on to the database.
  EXPECT_EQ(messages_starting("check_ae_permission_native: ").front(),
            "check_ae_permission_native: target=com.example.Notes result=-1");
  EXPECT_EQ(messages_starting("check_tcc_db: target=").front(), "check_tcc_db: target=com.example.Notes granted=true");
  EXPECT_EQ(messages_starting("check_automation_permission: target=com.example.Mail db_granted=").front(),
            "check_automation_permission: target=com.example.Mail db_granted=false");
}

TEST_F(AutomationPermissionTest, WhatSqliteSaysOtherwiseIsDenied) {
  // A grant needs a successful exit and a whole, positive number on standard output. So "5" with
  // exit code 1 is denied, "3x" is not read as 3, and an error text on standard error leaves no
  // number at all.
  const struct {
    const char* what;
    const char* program;
  } cases[] = {
      {"an error text with success", "echo 'Error: no such table: access' >&2"},
      {"a failure", "echo 5; exit 1"},
      {"not a number", "echo 3x"},
      {"a negative count", "echo -3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox().write_program("sqlite3", c.program);
    EXPECT_EQ(check("com.example.Notes"), denied("com.example.Notes"));
  }
  // Surrounding blanks and a plus sign are accepted, so this reads as 3.
  sandbox().write_program("sqlite3", "echo ' +3 '");
  EXPECT_EQ(check("com.example.Notes"), granted("com.example.Notes"));
}

TEST_F(AutomationPermissionTest, AnInvalidTargetIsNeverQueried) {
  sandbox().write_recording_program("sqlite3", "3");
  // The target becomes part of the SQL text between single quotes, where the quote in "com.x'y"
  // would end the string early. Such names have to be stopped before sqlite3 starts.
  for (const char* target : {"com.x_y", "com.x'y", "com x", ""}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(check(target), denied(target));
    EXPECT_FALSE(messages_starting(fmt::format("check_tcc_db: invalid bundle ID: {}", target)).empty());
  }
  EXPECT_TRUE(sandbox().recorded_calls("sqlite3").empty());
}

TEST_F(AutomationPermissionTest, TheQueryIsTheOneArgumentAfterTheDatabase) {
  sandbox().write_recording_program("sqlite3", "1");
  EXPECT_EQ(check("com.example.Notes"), granted("com.example.Notes"));
  EXPECT_EQ(
      sandbox().recorded_calls("sqlite3"),
      (std::vector<std::vector<std::string>>{{"-readonly", tcc_database_path(sandbox().home().string()).string(),
                                              "SELECT count(*) FROM access WHERE service='kTCCServiceAppleEvents' AND "
                                              "indirect_object_identifier='com.example.Notes' AND auth_value=2"}}));
}

TEST_F(AutomationPermissionTest, ASlowQueryIsKilledAndDenied) {
  test::ScopedTiming limit(&Timing::tcc_db_query_limit, std::chrono::milliseconds(200));
  // The shell waits for a child that shares its output. Killing only the shell would leave the
  // sleep holding that output open for 30 s, and a reader waiting for its end would overrun the 10
  // s allowed below.
  sandbox().write_program("sqlite3", "sleep 30 & wait");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check("com.example.Notes"), denied("com.example.Notes"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(messages_starting("check_tcc_db: timed out").size(), 1u);
}

TEST_F(AutomationPermissionTest, AMissingSqliteIsDenied) {
  // With no program to be found, sqlite3 cannot start, and the check still answers "denied" rather
  // than failing the call.
  test::use_only_programs(sandbox(), {});
  EXPECT_EQ(check("com.example.Notes"), denied("com.example.Notes"));
  EXPECT_EQ(messages_starting("check_tcc_db: failed to spawn sqlite3: ").size(), 1u);
}

// Where the system itself answers "permitted", the database is not read.
TEST_F(AutomationPermissionTest, ASystemGrantSkipsTheDatabase) {
  // This count of 0 would mean a denial, so the grant below can only come from the system's
  // answer.
  sandbox().write_recording_program("sqlite3", "0");
  // Called directly rather than as a command so that the test can supply the system's answer,
  // where 0 means permitted.
  EXPECT_EQ(check_automation_permission("com.example.Notes", [](std::string_view) { return 0; }),
            granted("com.example.Notes"));
  EXPECT_TRUE(sandbox().recorded_calls("sqlite3").empty());
  EXPECT_TRUE(messages_starting("check_automation_permission: target=com.example.Notes db_granted=").empty());
  EXPECT_EQ(messages_starting("check_automation_permission: target=com.example.Notes ae_granted=").front(),
            "check_automation_permission: target=com.example.Notes ae_granted=true");
}

}  // namespace
}  // namespace mossling
