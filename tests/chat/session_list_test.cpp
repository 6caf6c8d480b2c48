/*
 * Writes a session index and JSONL transcripts under a sandboxed home, lists the sessions, and
 * checks which come back, in what order, and with which labels and previews. Most tests go through
 * the fixture's list(), which calls list_chat_sessions with a fresh environment snapshot; two use
 * the get_tidewell_active_chat_sessions command. The index decides which sessions exist, while an
 * entry's transcript supplies only the first user and first assistant message. The last two tests
 * also bound peak memory.
 */
#include "chat/session_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "core/child_process.hpp"
#include "support/peak_memory.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

class SessionListTest : public AppTest {
 protected:
  fs::path sessions_dir(const std::string& agent = "main") {
    return sandbox().home() / ".tidewell" / "agents" / agent / "sessions";
  }
  void write_index(const std::string& text, const std::string& agent = "main") {
    write_file(sessions_dir(agent) / "sessions.json", text);
  }
  void write_transcript(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_file(sessions_dir() / name, text);
  }
  // EXPECT is used because the ASSERT macros return without a value and can't stand in a function
  // that has a result.
  Result<std::vector<ChatSessionSummary>> list(const std::string& agent = "main") {
    Result<EnvSnapshot> snap = read_env_snapshot();
    EXPECT_TRUE(snap.ok());
    return list_chat_sessions(*snap, agent);
  }
};

// dump() escapes line breaks inside the text, so a message of several lines still fills exactly
// one line of the transcript.
std::string user_line(const std::string& text) {
  return json{{"type", "message"}, {"message", {{"role", "user"}, {"content", text}}}}.dump();
}
std::string assistant_line(const std::string& text) {
  return json{{"type", "message"}, {"message", {{"role", "assistant"}, {"content", text}}}}.dump();
}

TEST_F(SessionListTest, ListsTheRightSessionsWithLabelsOrderAndPreviews) {
  const fs::path abs_transcript = sandbox().tmp() / "elsewhere.jsonl";
  // A key with a mossling- part is listed even with no channel recorded, a subagent only when one
  // of several fields names webchat, so subagent:tg is dropped despite its updatedAt of 99.
  // Telegram conversations and other agents' sessions are left out too. The raw string is
  // interrupted once to splice in the absolute path, with spaces around it that must be trimmed.
  write_index(R"({
    // written by the gateway; JSON5 is fine
    "agent:main:main": {sessionId: "m1", updatedAt: 5, origin: {label: "  Phone  "},
                        deliveryContext: {to: "+1555"}},
    "agent:main:mossling-a": {sessionId: "a1", label: "   ", updatedAt: 9},
    "agent:main:mossling-b": {sessionId: "b1", label: " Trip plans ", updatedAt: 9,
                              sessionFile: "  b-file.jsonl  "},
    "agent:main:subagent:abc": {lastChannel: "webchat", updatedAt: -3},
    "agent:main:subagent:tg": {channel: "telegram", label: "x", updatedAt: 99},
    "agent:main:subagent:dc": {deliveryContext: {channel: "webchat"}, label: " Research ", updatedAt: 2.5},
    "agent:main:subagent:os": {origin: {surface: "webchat"}},
    "agent:main:subagent:op": {origin: {provider: "webchat"}, updatedAt: 7},
    "agent:main:telegram:dm:1": {sessionId: "t1", updatedAt: 100},
    "agent:main:subagent:x:mossling-y": {updatedAt: 1, label: "both"},
    "agent:work:main": {updatedAt: 50},
    "agent:main:mossling-abs": {sessionId: "zz", sessionFile: " )" + abs_transcript.string() + R"( ", updatedAt: 3},
    "agent:main:mossling-nofile": {sessionFile: "b-file.jsonl", updatedAt: 4},
  })");
  // Only the first message of each role counts, so "second reply" must not show. The header line
  // is skipped although it holds a user message. The line with role "agent" counts as the
  // assistant's even without a type, and its two text parts are joined by a line break. The user
  // preview starts after the bracketed timestamp.
  write_transcript("m1.jsonl",
                   {R"({"type":"session","version":3,"message":{"role":"user","content":"header"}})",
                    user_line("sender: alice\n```\n\n[2026-03-01T09:05:07.042+01:00] hello main"),
                    R"({"message":{"role":"agent","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})",
                    assistant_line("second reply")});
  // The first three lines yield no message and are passed over without ending the read. The blank
  // user message is still the first one, so the preview is an empty string and not "later"; the
  // 150-letter reply is cut to 100 letters plus "...".
  write_transcript("a1.jsonl", {"\xff\xfe not utf-8", "not json", R"({"role":"user","content":"no type"})",
                                user_line("   "), user_line("later"), assistant_line(std::string(150, 'r'))});
  write_transcript("b-file.jsonl", {user_line("from b-file")});
  // A decoy: mossling-b names b-file.jsonl as its sessionFile, which wins over its sessionId, so
  // nothing from this transcript may appear.
  write_transcript("b1.jsonl", {user_line("from b1"), assistant_line("from b1")});
  write_file(abs_transcript, assistant_line("abs reply") + "\n");

  Result<std::vector<ChatSessionSummary>> got = list();
  ASSERT_TRUE(got.ok()) << got.error();
  using S = ChatSessionSummary;
  // Newest first; an updatedAt that is negative, fractional or absent counts as 0. Among equal
  // times the order in the index and the order of the keys agree here, so this list doesn't tell
  // which one breaks a tie. mossling-nofile gets no previews although its sessionFile exists: its
  // entry has no sessionId.
  const std::vector<S> want = {
      {"agent:main:mossling-a", "", 9, "", std::string(100, 'r') + "..."},
      {"agent:main:mossling-b", "Trip plans", 9, "from b-file", std::nullopt},
      {"agent:main:subagent:op", "Subagent: op", 7, std::nullopt, std::nullopt},
      {"main", "Phone", 5, "hello main", "a\nb"},
      {"agent:main:mossling-nofile", "", 4, std::nullopt, std::nullopt},
      {"agent:main:mossling-abs", "", 3, std::nullopt, "abs reply"},
      {"agent:main:subagent:x:mossling-y", "both", 1, std::nullopt, std::nullopt},
      {"agent:main:subagent:abc", "Subagent: abc", 0, std::nullopt, std::nullopt},
      {"agent:main:subagent:dc", "Subagent: Research", 0, std::nullopt, std::nullopt},
      {"agent:main:subagent:os", "Subagent: os", 0, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*got)[i], want[i]) << i;
}

TEST_F(SessionListTest, MainSessionLabelsAndOtherAgents) {
  // Each entry becomes the value of the main session's key. The label comes from origin.label,
  // then deliveryContext.to, then the fallback "Main session". A blank or non-string value counts
  // as absent, so the 7 with a blank "to" ends at the fallback. Even a null entry is listed.
  struct Case {
    const char* entry;
    const char* label;
  } cases[] = {
      {"null", "Main session"},
      {R"({"origin":{"label":"  "},"deliveryContext":{"to":" bob "}})", "bob"},
      {R"({"origin":{"label":7},"deliveryContext":{"to":" "}})", "Main session"},
  };
  for (const Case& c : cases) {
    write_index(std::string(R"({"agent:main:main":)") + c.entry + "}");
    auto got = list();
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], (ChatSessionSummary{"main", c.label, 0, std::nullopt, std::nullopt}));
  }
  // For another agent only that agent's main session is listed, and its key stays whole: the short
  // form "main" belongs to the main agent.
  write_index(R"({"agent:work:main":{"updatedAt":1},"agent:main:main":{"updatedAt":2}})", "work");
  auto work = list("work");
  ASSERT_TRUE(work.ok());
  ASSERT_EQ(work->size(), 1u);
  EXPECT_EQ((*work)[0].session_key, "agent:work:main");

  write_index(R"({"agent:main:telegram:dm:1":{},"agent:main:whatsapp:dm:2":{}})");
  EXPECT_TRUE(list()->empty());
}

TEST_F(SessionListTest, IndexErrorsAndAgentIds) {
  // Has to come first, while no index has been written yet.
  EXPECT_EQ(list().error(), "Could not read sessions.json: No such file or directory (os error 2)");
  write_index("{ not json5");
  EXPECT_TRUE(list().error().starts_with("Invalid sessions.json JSON5: ")) << list().error();
  write_index("[]");
  EXPECT_EQ(list().error(), "sessions.json root is not an object");
  for (const char* bad : {"../main", "/tmp/evil", "..", "."})
    EXPECT_EQ(list(bad).error(), std::string("Invalid agent id: ") + bad);
  CallOutcome out = call("get_tidewell_active_chat_sessions", {{"agentId", "../../etc"}});
  EXPECT_EQ(out.error(), "Invalid agent id: ../../etc");
}

TEST_F(SessionListTest, CommandAnswersCompactRecordsAndHonoursTheStateDir) {
  ::setenv("TIDEWELL_STATE_DIR", "  ~/gw  ", 1);
  write_file(sandbox().home() / "gw/agents/main/sessions/sessions.json",
             R"({"agent:main:main":{"sessionId":"s","updatedAt":3},"agent:main:mossling-1":{"label":"L"}})");
  write_file(sandbox().home() / "gw/agents/main/sessions/s.jsonl", user_line("hi") + "\n");
  CallOutcome out = call("get_tidewell_active_chat_sessions");
  ASSERT_TRUE(out.ok) << out.error();
  // Absent previews are left out of the record instead of being written as null, while a missing
  // updatedAt is written as 0.
  EXPECT_EQ(out.text,
            R"([{"sessionKey":"main","label":"Main session","updatedAt":3,"firstUserMessage":"hi"},)"
            R"({"sessionKey":"agent:main:mossling-1","label":"L","updatedAt":0}])");
  EXPECT_TRUE(call("get_tidewell_active_chat_sessions", {{"agentId", nullptr}}).ok);
}

// A store laid out by the stand-in's fixture writer, every line shape included,
// large enough for the transcripts to be read side by side.
TEST_F(SessionListTest, ReadsAStoreTheGatewayWrote) {
  SpawnOptions o;
  o.argv = {TIDEWELL_FIXTURES_BIN, "--state-dir", (sandbox().home() / ".tidewell").string(),
            "--sessions", "300", "--messages", "8", "--seed", "7"};
  o.stdout_mode = Stdio::null;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  // The writer must have ended before the listing starts, or the store could be read half written.
  ASSERT_TRUE(child->wait().ok());

  auto got = list();
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_FALSE(got->empty());
  bool main_seen = false;
  int previews = 0;
  for (std::size_t i = 0; i < got->size(); ++i) {
    const ChatSessionSummary& s = (*got)[i];
    if (i > 0) {
      EXPECT_GE((*got)[i - 1].updated_at, s.updated_at);
    }
    const bool kind_ok = s.session_key == "main" || s.session_key.find(":mossling-") != std::string::npos ||
                         s.session_key.find(":subagent:") != std::string::npos;
    EXPECT_TRUE(kind_ok) << s.session_key;
    if (s.session_key == "main") {
      main_seen = true;
      EXPECT_NE(s.label, "Main session");
    }
    if (s.first_user_message) {
      ++previews;
      EXPECT_EQ(s.first_user_message->find("```"), std::string::npos) << *s.first_user_message;
      // 100 characters plus "..." make 103, and a UTF-8 character takes at most 4 bytes, so the
      // bound is 412 bytes.
      EXPECT_LE(s.first_user_message->size(), 103u * 4);
    }
  }
  // Without these two checks the loop would also pass on a store with no main session or no
  // previews.
  EXPECT_TRUE(main_seen);
  EXPECT_GT(previews, 0);
}

// The previews are read past lines of any length without holding them: a
// tool's output longer than any JSON from outside is passed over, an answer
// as long is previewed as the history shows it, and the previews of short
// lines are found in many transcripts read side by side as in one.
TEST_F(SessionListTest, PreviewsAreReadPastLongLinesWithoutHoldingThem) {
  const std::string answer = "  The answer: " + std::string(1 << 20, 'x');
  // Written as text: the tree would take long to make a line of 70 MB.
  auto huge = [](const char* role, char fill) {
    // The doubled braces are fmt escapes, but the closing "}}" is added outside fmt::format and
    // stands for two real braces.
    return fmt::format(R"({{"type":"message","message":{{"role":"{}","content":")", role) +
           std::string(70 << 20, fill) + "\"}}";
  };
  write_transcript("long.jsonl", {huge("toolResult", 't'), user_line("[2026-03-01T09:05Z] hi there"),
                                  huge("assistant", 'a'), assistant_line(answer)});
  std::string index = R"({"agent:main:main":{"sessionId":"long"})";
  // updatedAt runs from 1 to 80, so the main session, which has none and counts as 0, sorts last.
  for (int i = 0; i < 80; ++i) {
    write_transcript(fmt::format("s{}.jsonl", i), {user_line(fmt::format("question {}", i)), assistant_line("ok")});
    index += fmt::format(R"(,"agent:main:mossling-{}":{{"sessionId":"s{}","updatedAt":{}}})", i, i, i + 1);
  }
  write_index(index + "}");
  PeakMemory peak;
  Result<std::vector<ChatSessionSummary>> sessions = list();
  ASSERT_TRUE(sessions) << sessions.error();
  // The two huge lines take 140 MiB together, so holding even one of them would break this bound.
  EXPECT_LT(peak.growth(), 32u << 20);
  ASSERT_EQ(sessions->size(), 81u);
  const ChatSessionSummary& main = sessions->back();  // updatedAt 0
  EXPECT_EQ(main.session_key, "main");
  EXPECT_EQ(main.first_user_message, "hi there");
  // 70 << 20 is 73,400,320 bytes, shown as 73 MB in units of a million. The shorter answer further
  // down is not used in its place.
  EXPECT_EQ(main.first_assistant_message, "This message is too long to show (73 MB).");
  for (const ChatSessionSummary& s : *sessions) {
    if (s.session_key == "main") continue;
    const std::string n = s.session_key.substr(s.session_key.rfind('-') + 1);
    EXPECT_EQ(s.first_user_message, "question " + n);
    EXPECT_EQ(s.first_assistant_message, "ok");
  }
}

// A preview shows the first words of a message: of a message of tens of
// megabytes only its head is read, and it ends in "..." as any long one does.
TEST_F(SessionListTest, APreviewReadsOnlyTheHeadOfALongMessage) {
  const std::string preamble = "Conversation info:\n```json\n{\"from\":\"x\"}\n```\n\n[2026-03-01T09:05Z] ";
  write_transcript("big.jsonl",
                   {user_line(preamble + "tell me " + std::string(40 << 20, 't')), assistant_line("ok")});
  write_index(R"({"agent:main:main":{"sessionId":"big"}})");
  PeakMemory peak;
  Result<std::vector<ChatSessionSummary>> sessions = list();
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_LT(peak.growth(), 16u << 20);
  ASSERT_EQ(sessions->size(), 1u);
  // "tell me " is 8 characters, so 92 of the t's complete the 100 shown; the preamble and
  // timestamp are not counted.
  EXPECT_EQ((*sessions)[0].first_user_message, "tell me " + std::string(92, 't') + "...");
  EXPECT_EQ((*sessions)[0].first_assistant_message, "ok");
}

}  // namespace
}  // namespace mossling::test
