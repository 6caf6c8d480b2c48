/*
 * Checks how a WhatsApp link is recognised, how the configuration is prepared for a login, and how
 * that preparation is undone when the login does not link. Rows of data drive most of it: a row
 * puts a configuration and sometimes credentials on the sandbox's disk, runs the code and compares
 * the exact answer or the JSON left behind. The set-up tests run the login body inside
 * run_whatsapp_setup on the test's own thread, so a stop has to come from a second thread. The
 * last test rebuilds the disk of an interrupted run from copies taken in the middle of a login.
 */
#include "channels/whatsapp.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "channel_test_support.hpp"
#include "channels/channel_config.hpp"
#include "channels/channel_plugins.hpp"
#include "support/eventually.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// What stands at the path of creds.json. One byte and two bytes lie on either side of the smallest
// size that counts as linked.
enum class Creds { none, one_byte, two_bytes, directory, link_to_two_bytes };

struct LinkedCase {
  const char* name;
  Creds creds;
  const char* config;
  bool linked;
  const char* allow_from;
};

// The 7 is not text and is passed over, so a linked account answers "+123, +45".
constexpr const char* kSenders = R"({"channels":{"whatsapp":{"allowFrom":["+123",7,"+45"]}}})";

// The senders are answered only with a link: no_file and two_bytes share one configuration, yet
// no_file expects an empty text. The reverse does not hold, as bad_config is still linked though
// its configuration cannot be parsed.
const LinkedCase kLinkedCases[] = {
    {"no_file", Creds::none, kSenders, false, ""},
    {"one_byte", Creds::one_byte, kSenders, false, ""},
    {"two_bytes", Creds::two_bytes, kSenders, true, "+123, +45"},
    {"directory", Creds::directory, kSenders, false, ""},
    {"link_followed", Creds::link_to_two_bytes, kSenders, true, "+123, +45"},
    {"allow_from_text", Creds::two_bytes, R"({"channels":{"whatsapp":{"allowFrom":"+1"}}})", true,
     ""},
    {"bad_config", Creds::two_bytes, "{", true, ""},
};

class WhatsAppLinked : public test::ChannelTest, public ::testing::WithParamInterface<LinkedCase> {};

TEST_P(WhatsAppLinked, Table) {
  const LinkedCase& c = GetParam();
  write_config(c.config);
  const fs::path creds =
      sandbox().home() / ".tidewell" / "credentials" / "whatsapp" / "default" / "creds.json";
  switch (c.creds) {
    case Creds::none:
      break;
    case Creds::one_byte:
      write_file(creds, "{");
      break;
    case Creds::two_bytes:
      write_file(creds, "{}");
      break;
    case Creds::directory:
      // Creating a child makes creds.json itself a directory, so a path that merely exists must
      // not count as linked.
      fs::create_directories(creds / "x");
      break;
    case Creds::link_to_two_bytes:
      write_file(sandbox().root() / "elsewhere.json", "{}");
      // create_symlink makes no parent folders, so they have to be there first.
      fs::create_directories(creds.parent_path());
      fs::create_symlink(sandbox().root() / "elsewhere.json", creds);
      break;
  }
  test::CallOutcome out = call("check_whatsapp_linked");
  ASSERT_TRUE(out.ok) << out.error();
  // The doubled braces are fmt's escape for single ones. Comparing the raw text also fixes the
  // order of the members and the spelling of the boolean.
  EXPECT_EQ(out.text, fmt::format(R"({{"linked":{},"allowFrom":"{}"}})", c.linked, c.allow_from));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, WhatsAppLinked, ::testing::ValuesIn(kLinkedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PrepareCase {
  const char* name;
  const char* before;
  std::vector<std::string> senders;
  // The expected answer of the call, which is not the same as whether the JSON was touched:
  // missing_list_is_no_change expects false although an empty list is added.
  bool changed;
  const char* after;  // nullptr: as before
};

// In appends_new_senders_once the list starts as ["+1"]: "+2" is added, "+1" is already there,
// "bob" is added, and the second "+2" is found by then, which leaves ["+1","+2","bob"].
const PrepareCase kPrepareCases[] = {
    {"fresh", "{}", {},
     true,
     R"({"channels":{"whatsapp":{"allowFrom":[],"dmPolicy":"allowlist"}},)"
     R"("plugins":{"entries":{"whatsapp":{"enabled":true}}}})"},
    {"settled",
     R"({"channels":{"whatsapp":{"allowFrom":["+1"],"dmPolicy":"open"}},)"
     R"("plugins":{"entries":{"whatsapp":{"enabled":true}}}})",
     {"+1"}, false, nullptr},
    // Appended once each, in order; the existing policy stays.
    {"appends_new_senders_once",
     R"({"channels":{"whatsapp":{"allowFrom":["+1"],"dmPolicy":"open"}},)"
     R"("plugins":{"entries":{"whatsapp":{"enabled":true}}}})",
     {"+2", "+1", "bob", "+2"}, true,
     R"({"channels":{"whatsapp":{"allowFrom":["+1","+2","bob"],"dmPolicy":"open"}},)"
     R"("plugins":{"entries":{"whatsapp":{"enabled":true}}}})"},
    // A missing list alone is no reason to write.
    {"missing_list_is_no_change",
     R"({"channels":{"whatsapp":{}},"plugins":{"entries":{"whatsapp":{"enabled":true}}}})", {},
     false,
     R"({"channels":{"whatsapp":{"allowFrom":[]}},"plugins":{"entries":{"whatsapp":{"enabled":true}}}})"},
    {"list_of_other_type_left_alone",
     R"({"channels":{"whatsapp":{"allowFrom":"+1"}},"plugins":{"entries":{"whatsapp":{"enabled":true}}}})",
     {"+2"}, false, nullptr},
};

TEST(PrepareWhatsAppConfig, Table) {
  for (const PrepareCase& c : kPrepareCases) {
    json root = json::parse(c.before);
    Result<bool> changed = prepare_whatsapp_config(root, c.senders);
    ASSERT_TRUE(changed.ok()) << c.name << ": " << changed.error();
    EXPECT_EQ(*changed, c.changed) << c.name;
    // Compared whatever the answer was, so a false that hides an unexpected edit fails too.
    EXPECT_EQ(root, json::parse(c.after != nullptr ? c.after : c.before)) << c.name;
  }
  // A value of the wrong type where an object belongs is an error, unlike an allowFrom of the
  // wrong type, which is left alone without one.
  json bad = json::parse(R"({"channels":{"whatsapp":1}})");
  EXPECT_EQ(prepare_whatsapp_config(bad, {}).error(), "channels.whatsapp is not an object");
}

class WhatsAppTerminal : public test::ChannelTest {};

TEST_F(WhatsAppTerminal, HandsTheLoginToTerminal) {
  sandbox().write_recording_program("osascript", "", 0);
  test::CallOutcome out = call("launch_terminal_whatsapp_login");
  EXPECT_EQ(out.value["exit_code"], 0) << out.text;
  // This is the command as text, with shell quotes around the scripts; the recorded call below
  // shows the arguments as the program got them, without those quotes.
  EXPECT_EQ(out.value["command"],
            "osascript -e 'tell application \"Terminal\" to activate' -e 'tell application "
            "\"Terminal\" to do script \"tidewell channels login --channel whatsapp\"'");
  EXPECT_EQ(sandbox().recorded_calls("osascript"),
            (std::vector<std::vector<std::string>>{
                {"-e", "tell application \"Terminal\" to activate", "-e",
                 "tell application \"Terminal\" to do script \"tidewell channels login --channel "
                 "whatsapp\""}}));
}

// A login that does not link (it failed, or the user stopped it) puts back
// what its preparation changed, where it is still as it was left; a linked
// one keeps it.
struct SetUpCase {
  const char* name;
  const char* config;
  const char* allow_from;
  // Read by its beginning and its end: "fails" and "stopped" are matched as prefixes, "linked
  // before" as a suffix. Plain "linked" matches none of them, so the login runs undisturbed.
  const char* ends;       // "fails", "stopped", "linked", "stopped, linked before"
  const char* meanwhile;  // senders the user sets while the login runs, or nullptr
  const char* expected;
};

// The plugin is off and the policy differs from the default "allowlist", so putting back must
// restore existing values and not just remove added ones.
constexpr const char* kOwnWhatsApp =
    R"({"plugins":{"entries":{"whatsapp":{"enabled":false}}},)"
    R"("channels":{"whatsapp":{"dmPolicy":"open","allowFrom":["+100"]}}})";

// In senders_changed_since_stopped the preparation adds the plugin entry, the policy and "+200",
// then the user sets "+300". The first two go again, while the list stays because it no longer
// holds what the preparation left.
const SetUpCase kSetUpCases[] = {
    {"absent_fails", "{}", "+1 555 0100", "fails", nullptr, "{}"},
    {"own_values_stopped", kOwnWhatsApp, "+100, +200", "stopped", nullptr, kOwnWhatsApp},
    {"own_values_fails", kOwnWhatsApp, "+200", "fails", nullptr, kOwnWhatsApp},
    {"senders_changed_since_stopped", "{}", "+200", "stopped", "+300",
     R"({"channels":{"whatsapp":{"allowFrom":["+300"]}}})"},
    // A re-run of the set-up of an account linked before: its old
    // credentials do not make a stopped login one that linked.
    {"linked_before_stopped", kOwnWhatsApp, "+200", "stopped, linked before", nullptr, kOwnWhatsApp},
    {"linked_before_fails", kOwnWhatsApp, "+200", "fails, linked before", nullptr, kOwnWhatsApp},
    {"linked_keeps_them", kOwnWhatsApp, "+200", "linked", nullptr,
     R"({"plugins":{"entries":{"whatsapp":{"enabled":true}}},)"
     R"("channels":{"whatsapp":{"dmPolicy":"open","allowFrom":["+100","+200"]}}})"},
};

class WhatsAppSetUp : public test::ChannelTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(WhatsAppSetUp, PutsBackWhatALoginThatDidNotLinkChanged) {
  const SetUpCase& c = GetParam();
  write_config(c.config);
  const std::string ends = c.ends;
  const std::string home = sandbox().home().string();
  if (ends.ends_with("linked before"))
    write_file(whatsapp_creds_path(home), R"({"me":{"id":"15550001111:1@s.whatsapp.net"}})");
  if (ends.starts_with("fails")) ::setenv("TIDEWELL_FAKE_LOGIN_EXIT", "3", 1);
  // run_whatsapp_setup keeps this thread until the login has ended, so the user's stop needs a
  // thread of its own, started beforehand.
  std::thread user;
  if (ends.starts_with("stopped")) {
    ::setenv("TIDEWELL_FAKE_LOGIN_HANG", "1", 1);
    user = std::thread([&] {
      // The stand-in waits for a signal once its last line is out.
      EXPECT_TRUE(test::eventually([&] {
        // Seeing this line also proves that the preparation is already on disk, so the edit below
        // comes after it.
        for (const auto& e : app->events_named(kWhatsAppOutputEvent)) {
          if (e.payload == "warn: this QR code expires in 60 seconds\n") return true;
        }
        return false;
      }));
      // The edit has to precede the stop, because putting back follows the end of the login.
      if (c.meanwhile != nullptr) {
        EXPECT_TRUE(replace_channel_allowlist(home, "whatsapp", normalize_allow_list(c.meanwhile)).ok());
      }
      test::call(app, "stop_whatsapp_login", CommandArgs::from_json(json::object()));
    });
  }
  // Noted before the body runs, since the body is handed the number that identifies its login.
  const std::uint64_t login = note_whatsapp_login(app->state<WhatsAppLoginPid>());
  run_whatsapp_setup(home, [&] { return run_whatsapp_login_body(app, c.allow_from, login); },
                     normalize_allow_list(c.allow_from));
  // Joined before the ASSERT below, which may return early: destroying a thread that is still
  // joinable would terminate the process, and this one uses locals by reference.
  if (user.joinable()) user.join();
  ASSERT_EQ(app->events_named(kWhatsAppDoneEvent).size(), 1u);
  EXPECT_EQ(read_config(), json::parse(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, WhatsAppSetUp, ::testing::ValuesIn(kSetUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program killed half-way through a login leaves what its set-up changed
// noted beside it: the next run's set-up takes it over and, failing, puts it
// all back.
TEST_F(WhatsAppSetUp, TheNextRunPutsBackWhatARunKilledHalfWayChanged) {
  write_config(kOwnWhatsApp);
  const std::string home = sandbox().home().string();
  const fs::path record = sandbox().home() / ".mossling" / "channel-setup-whatsapp.json";
  std::string config_at_kill, record_at_kill;
  // The body stands in for a login and copies both files while the changes are in force. Its false
  // then lets this run put everything back, so the copies have to be written out again afterwards.
  run_whatsapp_setup(home, [&] {
    config_at_kill = config_text();
    record_at_kill = test::read_file(record);
    return false;
  }, normalize_allow_list("+100, +200"));
  // The disk as a kill during that login leaves it.
  write_config(config_at_kill);
  write_file(record, record_at_kill);
  // Guards the final comparison: had the copy been taken without "+200" in it, the test would pass
  // with nothing to put back.
  EXPECT_EQ(read_config()["channels"]["whatsapp"]["allowFrom"], json::array({"+100", "+200"}));

  // The next run: a second path to the same home shares nothing of this run's memory.
  ::setenv("TIDEWELL_FAKE_LOGIN_EXIT", "3", 1);
  const std::uint64_t login = note_whatsapp_login(app->state<WhatsAppLoginPid>());
  // This run adds "+300" to a list that already holds the "+200" of the first. Going back only to
  // what it found itself would leave "+200" behind; the expected result is the configuration from
  // before both runs.
  run_whatsapp_setup(home + "/.", [&] { return run_whatsapp_login_body(app, "+300", login); }, normalize_allow_list("+300"));
  EXPECT_EQ(read_config(), json::parse(kOwnWhatsApp));
  // The record goes once its values are back, so a later set-up has nothing old to take over.
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace mossling
