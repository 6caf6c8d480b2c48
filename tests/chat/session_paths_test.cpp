/*
 * Checks how the state folder, an agent's sessions folder and a transcript's path are worked out
 * from settings and index entries. The tables use fixed paths and a hand-built snapshot, so the
 * results don't depend on the real home or environment.
 */
#include "chat/session_paths.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

namespace fs = std::filesystem;

EnvSnapshot snapshot(std::optional<std::string> state_dir) {
  EnvSnapshot snap;
  snap.home = "/home/u";
  snap.state_dir = std::move(state_dir);
  return snap;
}

TEST(SessionPaths, StateDirectory) {
  // An unset or blank value gives the default folder. Otherwise the value is trimmed, and a
  // leading "~" is replaced by the home folder even without a slash, so "~data" becomes
  // /home/u/data. A "~" further in stays as it is.
  struct Case {
    std::optional<std::string> value;
    fs::path dir;
  } cases[] = {
      {std::nullopt, "/home/u/.tidewell"},
      {"", "/home/u/.tidewell"},
      {" \t ", "/home/u/.tidewell"},
      {" ~/gw ", "/home/u/gw"},
      {"~", "/home/u"},
      {"~//~x", "/home/u/~x"},
      {"~data", "/home/u/data"},
      {"~/", "/home/u/"},
      {"/srv/tidewell", "/srv/tidewell"},
      {"rel/dir", "rel/dir"},
      {"/a/~/b", "/a/~/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_state_dir(snapshot(c.value)), c.dir) << c.value.value_or("(unset)");
}

TEST(SessionPaths, AgentIdIsOneFolderName) {
  for (std::string_view good : {"main", "work", "", "a.b", "...", "with space"}) {
    Result<fs::path> dir = agent_sessions_dir(snapshot(std::nullopt), good);
    ASSERT_TRUE(dir.ok()) << good;
    // Normalised first, so that a ".." in the path would show as leaving the agents folder.
    EXPECT_TRUE(dir->lexically_normal().string().starts_with("/home/u/.tidewell/agents/")) << good;
    EXPECT_EQ(dir->filename(), "sessions") << good;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps all five characters of "nul\0x"; a plain C string would end at the NUL and
  // test the acceptable name "nul".
  for (std::string_view bad : {"../../x"sv, "/tmp/evil"sv, "a/b"sv, "."sv, ".."sv, "nul\0x"sv}) {
    Result<fs::path> dir = agent_sessions_dir(snapshot(std::nullopt), bad);
    ASSERT_FALSE(dir.ok()) << bad;
    EXPECT_EQ(dir.error(), "Invalid agent id: " + std::string(bad));
  }
}

TEST(SessionPaths, TranscriptPath) {
  const fs::path dir = "/s/agents/main/sessions";
  // A sessionFile is trimmed and, unless blank, used before the sessionId, even if that id is
  // invalid. The id is not trimmed, so " abc " gives " abc .jsonl". A "~" is not expanded here.
  struct Case {
    const char* entry;
    std::optional<fs::path> path;
  } cases[] = {
      {R"({"sessionId":"abc"})", dir / "abc.jsonl"},
      {R"({"sessionId":" abc ","sessionFile":"  "})", dir / " abc .jsonl"},
      {R"({"sessionId":"abc","sessionFile":" /var/t/x.jsonl "})", fs::path("/var/t/x.jsonl")},
      {R"({"sessionId":"abc","sessionFile":" sub/x.jsonl\t"})", dir / "sub/x.jsonl"},
      {R"({"sessionFile":"~/x.jsonl"})", dir / "~/x.jsonl"},
      {R"({"sessionId":5,"sessionFile":7})", std::nullopt},
      {R"(null)", std::nullopt},
      // Names that are not what they say: a NUL ends a name early for the
      // system, and an id is one file name in the folder.
      {R"({"sessionId":"abc","sessionFile":"sessions.json\u0000x"})", std::nullopt},
      {R"({"sessionFile":"/s/agents/main/sessions/sessions.json\u0000"})", std::nullopt},
      {R"({"sessionId":"sessions.json\u0000"})", std::nullopt},
      {R"({"sessionId":"../../../etc/passwd"})", std::nullopt},
      {R"({"sessionId":"a/b"})", std::nullopt},
      {R"({"sessionId":"."})", std::nullopt},
      {R"({"sessionId":".."})", std::nullopt},
      {R"({"sessionId":"a/b","sessionFile":"sub/x.jsonl"})", dir / "sub/x.jsonl"},
      {R"({"sessionId":"...","sessionFile":""})", dir / "....jsonl"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_transcript_path(dir, json::parse(c.entry)), c.path) << c.entry;
}

}  // namespace
}  // namespace mossling
