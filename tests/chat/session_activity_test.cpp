/*
 * Checks the command that tells whether a session's transcript was written within a given number
 * of seconds. The tests put an index and transcripts into the sandbox's home, give the transcripts
 * write times counted back from kNow, and compare the answer, error text or log lines. The fake
 * clock stands at kNow, so a transcript's age is exact and does not depend on how fast the test
 * runs.
 */
#include "chat/session_activity.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "core/clock.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-01-01T00:00:00Z
const SystemTime kNow = SystemTime(std::chrono::seconds(1767225600));

// Sets access and modification time alike, split into whole seconds and the nanoseconds left over.
// An age of 10500 ms before kNow gives 1767225589 s and 500000000 ns.
void set_mtime(const fs::path& path, SystemTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SessionActivityTest : public AppTest {
 protected:
  fs::path sessions() { return sandbox().home() / ".tidewell" / "agents" / "main" / "sessions"; }
  void write_index(const std::string& text) { write_file(sessions() / "sessions.json", text); }
  // A transcript last written `age` before kNow.
  fs::path transcript(const std::string& name, std::chrono::milliseconds age) {
    fs::path path = name.starts_with("/") ? fs::path(name) : sessions() / name;
    write_file(path, "{}\n");
    // Has to follow the write, which would otherwise set the time to the machine's real one.
    set_mtime(path, kNow - age);
    return path;
  }
  CallOutcome active(const std::string& key, std::uint64_t within) {
    return call("is_session_transcript_active", {{"sessionKey", key}, {"withinSecs", within}});
  }
  ScopedFakeClock clock_{kNow};
};

TEST_F(SessionActivityTest, StrictlyWithinTheWindow) {
  write_index(R"({"agent:main:main":{"sessionId":"s1"}})");
  const fs::path path = transcript("s1.jsonl", 10500ms);
  struct Case {
    std::uint64_t within;
    bool active;
  };
  // The transcript is 10.5 s old: a window of 11 covers it, while 10 and 0 do not.
  for (Case c : {Case{11, true}, Case{10, false}, Case{0, false}, Case{1000000, true}})
    EXPECT_EQ(active("", c.within).text, c.active ? "true" : "false") << c.within;
  // The first line logged belongs to the first case, a window of 11. It shows the empty key
  // resolved to agent:main:main and the age cut to 10 whole seconds.
  EXPECT_EQ(log_messages_starting("is_session_transcript_active:").front(),
            fmt::format("is_session_transcript_active: session_key=agent:main:main, path={}, "
                        "elapsed=10s, within=11s, active=true",
                        path.string()));
}

TEST_F(SessionActivityTest, FindsTheTranscriptOfTheEntry) {
  const fs::path absolute = sandbox().root() / "abs.jsonl";
  write_index(fmt::format(
      R"({{
        // comments and trailing commas are fine
        "rel": {{"sessionId": "x", "sessionFile": "  sub/rel.jsonl  "}},
        "abs": {{"sessionId": "x", "sessionFile": "{}"}},
        "blank": {{"sessionId": "b", "sessionFile": "   "}},
        "noid": {{"sessionFile": "rel.jsonl"}},
        "agent:other:main": {{"sessionId": "o"}},
      }})",
      absolute.string()));
  transcript("sub/rel.jsonl", 1s);
  transcript(absolute.string(), 1s);
  transcript("b.jsonl", 1s);
  // Old enough to fall outside 5 s but inside 500 s, so the two answers below show that this file
  // was really found.
  transcript("o.jsonl", 100s);
  EXPECT_EQ(active("rel", 5).text, "true");
  EXPECT_EQ(active("abs", 5).text, "true");
  EXPECT_EQ(active("blank", 5).text, "true");
  EXPECT_EQ(active("noid", 5).text, "false");
  EXPECT_EQ(active("missing", 5).text, "false");
  // Always agent main's index: another agent's key is just a key there.
  EXPECT_EQ(active("agent:other:main", 5).text, "false");
  EXPECT_EQ(active("agent:other:main", 500).text, "true");
}

TEST_F(SessionActivityTest, FutureTranscriptIsInactive) {
  write_index(R"({"agent:main:main":{"sessionId":"s1"}})");
  // A negative age puts the write time 5 s after kNow.
  transcript("s1.jsonl", -5s);
  EXPECT_EQ(active("", 100).text, "false");
  EXPECT_EQ(log_messages_starting("is_session_transcript_active:"),
            (std::vector<std::string>{"is_session_transcript_active: future mtime, treating as "
                                      "inactive (clock drift?)"}));
  // No transcript at all: false, nothing logged.
  write_index(R"({"agent:main:main":{"sessionId":"gone"}})");
  EXPECT_EQ(active("", 100).text, "false");
  // Still the one line from the future transcript above.
  EXPECT_EQ(log_messages_starting("is_session_transcript_active:").size(), 1u);
}

TEST_F(SessionActivityTest, IndexErrors) {
  EXPECT_EQ(active("", 5).error(),
            "Could not read sessions.json: No such file or directory (os error 2)");
  write_index("{");
  EXPECT_TRUE(active("", 5).error().starts_with("Invalid sessions.json: ")) << active("", 5).error();
  write_index("[]");
  EXPECT_EQ(active("", 5).error(), "sessions.json root is not an object");
  ::unsetenv("HOME");
  EXPECT_EQ(active("", 5).error(), "HOME not set");
  // HOME is still unset here, yet the error is about the argument: -1 is refused before the home
  // folder matters.
  EXPECT_TRUE(call("is_session_transcript_active", {{"sessionKey", ""}, {"withinSecs", -1}})
                  .error()
                  .starts_with("invalid args `withinSecs` for command `is_session_transcript_active`"));
}

}  // namespace
}  // namespace mossling::test
