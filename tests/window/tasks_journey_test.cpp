// Background tasks and the agents' mailbox as the real backend reads them:
// sub-agent runs from the state folder, their chat from the gateway, and the
// mailbox skill's own program.
#include <chrono>

#include <fmt/format.h>

#include "support/eventually.hpp"
#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

namespace fs = std::filesystem;

// The run record's childSessionKey and the seeded history share this key; with two different
// values the run would have no seeded chat to show.
constexpr const char* kSubagentKey = "agent:main:subagent:sa1";
// The mailbox script prints this as session_key, seed_histories() stores the conversation under
// it, and the test picks out the chat.history frame by it.
constexpr const char* kThreadKey = "agent:scout:mailbox:thread-7";

// Wall-clock time, because the run records hold epoch milliseconds; SetUp divides it by 1000 for
// the mailbox, which gets seconds.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json text_entry(const char* role, const char* text) {
  return {{"role", role}, {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}

// Prepares the sources in two stages: SetUp() writes the run records and the mailbox script before
// the program starts, while seed_histories() needs the gateway and so must follow start_app().
class TasksJourney : public JourneyFixture {
 protected:
  // The base set-up comes first because the sandbox paths depend on it. A fatal assertion there
  // returns from the base method alone, hence the check before going on.
  void SetUp() override {
    JourneyFixture::SetUp();
    if (HasFatalFailure()) return;
    const std::int64_t now = now_ms();
    // One run is still going and has no endedAt. The other began 7200 s ago and ended 3725 s
    // later, and 3600 + 120 + 5 is the "1h 2m 5s" the test looks for.
    const json runs = {{"runs",
                        {{"run-sa1",
                          {{"runId", "run-sa1"}, {"childSessionKey", kSubagentKey},
                           {"requesterSessionKey", "agent:main:main"}, {"label", "Research trip"},
                           {"task", "Find a hotel near the station"}, {"status", "running"},
                           {"startedAt", now - 120000}, {"updatedAt", now - 5000}}},
                         {"run-sa0",
                          {{"runId", "run-sa0"}, {"childSessionKey", "agent:main:subagent:sa0"},
                           {"requesterSessionKey", "agent:main:main"}, {"label", "Weekly digest"},
                           {"outcome", "ok"}, {"startedAt", now - 7200000}, {"endedAt", now - 7200000 + 3725000},
                           {"updatedAt", now - 7200000 + 3725000}}}}}};
    test::write_file(state_dir() / "subagents" / "runs.json", runs.dump(2));

    // The mailbox skill's program: one thread, open until closed.
    mailbox_calls_ = sandbox().root() / "mailbox-calls.txt";
    // This marker file carries the thread's state between separate runs of the script: "close"
    // creates it, and "threads" reports closed once it exists.
    const fs::path closed = sandbox().root() / "mailbox-closed";
    const std::int64_t seconds = now / 1000;
    const fs::path program = state_dir() / "skills" / "mailbox" / "mailbox";
    // fmt fills this in, so the JSON's own braces are doubled, while %s is left for the shell's
    // printf. Paths go through shell_quote because they stand bare in the script.
    test::write_file(program, fmt::format(R"(#!/bin/sh
case "$1" in
  threads)
    status=open
    [ -e {closed} ] && status=closed
    printf '[{{"id":"thread-7","from_agent":"main","to_agent":"scout","topic":"Train times","session_key":"{key}","status":"%s","created_at":{created},"updated_at":{updated}}}]\n' "$status"
    ;;
  close)
    printf '%s\n' "$*" >> {calls}
    : > {closed}
    ;;
  *) exit 1 ;;
esac
)",
                                          fmt::arg("closed", test::shell_quote(closed.string())),
                                          fmt::arg("calls", test::shell_quote(mailbox_calls_.string())),
                                          fmt::arg("key", kThreadKey), fmt::arg("created", seconds - 600),
                                          fmt::arg("updated", seconds - 60)));
    // The script can be run by its path only with the execute bit set.
    fs::permissions(program, fs::perms::owner_all);
  }

  // The gateway the program started takes the sessions' histories.
  void seed_histories() {
    // A POST to a port nobody listens on yet would fail, so this polls /health until it answers
    // 200. The assertions here leave just this function, which is why the test wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(test::eventually([&] {
      Result<HttpReply> health = http_request(gateway_port(), "GET", "/health", {}, std::chrono::seconds(2));
      return health && health->status == 200;
    }, kWait)) << "the program never started the gateway\n" << diagnostics();
    const std::pair<const char*, json> seeds[] = {
        {kSubagentKey, json::array({text_entry("user", "Find a hotel near the station"),
                                    text_entry("assistant", "Three hotels near the station are free.")})},
        {kThreadKey, json::array({text_entry("user", "Can you check the train times?"),
                                  text_entry("assistant", "The 9:05 to Lisbon is on time.")})},
    };
    for (const auto& [key, entries] : seeds) {
      Result<HttpReply> r = http_request(gateway_port(), "POST", fmt::format("/__standin/history/{}", key),
                                         json{{"entries", entries}}.dump());
      ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
    }
  }

  fs::path mailbox_calls_;
};

// Histories are seeded between start and sign-in: the gateway is up by then, and the chats exist
// before the page asks for them.
TEST_F(TasksJourney, BackgroundTasksAndTheMailbox) {
  start_app();
  ASSERT_NO_FATAL_FAILURE(seed_histories());
  ASSERT_NO_FATAL_FAILURE(sign_in());

  // Background Tasks: the running and the ended run, and the running one's chat.
  click(button("Background Tasks"));
  for (const char* text : {"1 running", "1 non-running", "Running", "Completed", "Duration: 1h 2m 5s"}) {
    wait_for_text(text);
  }
  // The hotel answer is in the seeded history and not in runs.json, so seeing it shows that the
  // chat came from the gateway.
  click(button("Research trip"));
  wait_for_text("Back to Background Tasks");
  wait_for_text("Three hotels near the station are free.");

  // Mailbox: the open thread, its conversation over a connection of its own.
  click("//button[starts-with(normalize-space(.), 'Mailbox')]");
  wait_for_text("Open (1)");
  // Taken before the thread is opened, so that the page's own connection is known and can be told
  // from the thread's.
  const json page_connect = wait_for_log_entry(
      [](const json& e) { return e.value("kind", "") == "connect" && e.value("result", "") == "ok"; },
      "the page's connect");
  click("//button[.//*[normalize-space(.)='Train times']]");
  wait_for_text("The 9:05 to Lisbon is on time.");
  const json history = wait_for_log_entry(
      [&](const json& e) {
        // The order of these tests matters: "frame" is checked with contains() before it is
        // indexed, since a const json must not be indexed with an absent key.
        return e.value("kind", "") == "frame" && e.value("conn", json()) != page_connect["conn"] &&
               e.contains("frame") && e["frame"].value("method", "") == "chat.history" &&
               e["frame"]["params"].value("sessionKey", "") == kThreadKey;
      },
      "the thread's history on a second connection");
  EXPECT_EQ(history["frame"]["params"].value("limit", 0), 50);
  // The match leaves out the result, so a refused connect shows up in the check below instead of
  // as a time-out.
  const json second = wait_for_log_entry(
      [&](const json& e) {
        return e.value("kind", "") == "connect" && e.value("conn", json()) == history["conn"];
      },
      "the second connection's connect");
  EXPECT_EQ(second["result"], "ok");
  EXPECT_LE(second.value("at", 0), history.value("at", 0)) << "connect comes first";

  // Closing hands the thread to the program; the refreshed list has it closed.
  click(button("Close"));
  wait_for_text("Closed (1)");
  // The script logs its call before it creates the marker, so once the list reads closed the line
  // is in the file. Comparing the whole file also catches a second call or a different argument.
  EXPECT_EQ(test::read_file(mailbox_calls_), "close --thread thread-7\n");
  EXPECT_FALSE(page_shows("Open (1)"));
}

}  // namespace
}  // namespace mossling::window_test
