/*
 * Checks renaming and deleting sessions in an agent's sessions.json, mostly through the
 * application's commands and, where a whole process must be restricted, by calling delete_session
 * in a fresh one. An edit reads the index, changes one entry and writes the whole file back, so
 * the tests look at the index text as well as the parsed entries. Edits take turns on a lock
 * shared with other processes, since a rewrite from an old reading would drop their changes. A
 * delete also removes the transcript its entry names, before the index is written and only inside
 * the agent's sessions folder.
 */
#include "chat/session_edit.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "chat/session_list.hpp"
#include "core/child_process.hpp"
#include "support/lock_probe.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

// Paths and helpers for one agent's sessions folder in the sandbox, with main as the default
// agent. The index is parsed as strict JSON, so index() suits a file the application has rewritten
// or a test has written plainly, not one with comments or single quotes.
class SessionEditTest : public AppTest {
 protected:
  fs::path dir(const std::string& agent = "main") {
    return sandbox().home() / ".tidewell" / "agents" / agent / "sessions";
  }
  fs::path index_path(const std::string& agent = "main") { return dir(agent) / "sessions.json"; }
  json index(const std::string& agent = "main") { return json::parse(read_file(index_path(agent))); }
  void touch(const fs::path& path) { write_file(path, "{}\n"); }
};

TEST_F(SessionEditTest, RenameStoresTheLabelAsGiven) {
  write_file(index_path(), R"({"agent:main:subagent:r1":{"lastChannel":"webchat"},"agent:main:main":{}})");
  // Blanks around a label are kept, and an empty label is stored as an empty string rather than
  // removing the field.
  for (const char* label : {"Research", "  two blanks  ", ""}) {
    CallOutcome out = call("rename_tidewell_session", {{"sessionKey", "agent:main:subagent:r1"}, {"label", label}});
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(out.text, "null");
    EXPECT_EQ(index()["agent:main:subagent:r1"]["label"], label);
  }
  // The loop ended on the empty label, so a visible one is stored again before the list is read.
  ASSERT_TRUE(call("rename_tidewell_session", {{"sessionKey", "agent:main:subagent:r1"}, {"label", "Research"}}).ok);
  Result<EnvSnapshot> snap = read_env_snapshot();
  auto listed = list_chat_sessions(*snap, "main");
  ASSERT_TRUE(listed.ok());
  // The list puts its own prefix before the stored label; the index itself holds only "Research".
  EXPECT_EQ(listed->back().label, "Subagent: Research");
  // The main session can be renamed too (the list takes its label elsewhere).
  ASSERT_TRUE(call("rename_tidewell_session", {{"sessionKey", "agent:main:main"}, {"label", "M"}}).ok);
  EXPECT_EQ(index()["agent:main:main"]["label"], "M");
  EXPECT_EQ(log_messages_starting("Renamed session agent:main:main"),
            std::vector<std::string>{"Renamed session agent:main:main: M"});
}

// A label is kept in the gateway's index and shown on every device: at most
// 1,000 characters (not bytes) are taken, and a longer one changes nothing.
TEST_F(SessionEditTest, RenameRefusesALabelOverAThousandCharacters) {
  const std::string original = R"({"k":{"label":"before"}})";
  std::string thousand_wide;
  // The two bytes are one character in UTF-8, so the string is 1,000 characters but 2,000 bytes
  // long. A limit counted in bytes would refuse it.
  for (int i = 0; i < 1000; ++i) thousand_wide += "\xc3\xa9";
  const struct {
    const char* what;
    std::string label;
    bool taken;
  } cases[] = {
      {"1,000 characters of two bytes", thousand_wide, true},
      {"1,000 characters", std::string(1000, 'x'), true},
      {"1,001 characters", std::string(1001, 'x'), false},
      {"64 MiB", std::string(64 << 20, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same index, so a label taken earlier cannot pass for the result of
    // a later one.
    write_file(index_path(), original);
    CallOutcome out = call("rename_tidewell_session", {{"sessionKey", "k"}, {"label", c.label}});
    if (c.taken) {
      ASSERT_TRUE(out.ok) << out.error();
      EXPECT_EQ(index()["k"]["label"], c.label);
    } else {
      EXPECT_EQ(out.error(), "Label is too long (max 1000 characters)");
      // Compared as text, not as parsed JSON: the original is on one line, so even a rewrite with
      // the same content would show.
      EXPECT_EQ(read_file(index_path()), original);
    }
  }
}

// The input uses what the reader accepts beyond strict JSON: comments, single quotes, bare keys
// and trailing commas. None of that survives a rewrite, which puts out plain JSON.
TEST_F(SessionEditTest, RewriteIsSortedPrettyJsonWithoutFinalLineFeed) {
  write_file(index_path(), "{\n  // the gateway's notes\n  'b': {z: 1, a: [], 'ü': 'naïve', n: {}},\n"
                           "  \"a\": {sessionId: 'x', f: 2.5, big: 12345678901234,},\n}\n");
  ::chmod(index_path().c_str(), 0640);
  ASSERT_TRUE(call("rename_tidewell_session", {{"sessionKey", "a"}, {"label", "é"}}).ok);
  // Keys are sorted at every level, with "ü" after "z". Empty arrays and objects stay on one line,
  // 12345678901234 stays a whole number, and letters beyond ASCII are written as themselves rather
  // than as escapes.
  EXPECT_EQ(read_file(index_path()),
            "{\n  \"a\": {\n    \"big\": 12345678901234,\n    \"f\": 2.5,\n    \"label\": \"é\",\n"
            "    \"sessionId\": \"x\"\n  },\n  \"b\": {\n    \"a\": [],\n    \"n\": {},\n    \"z\": 1,\n"
            "    \"ü\": \"naïve\"\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(index_path().c_str(), &st), 0);
  // The rewritten index keeps the permissions set before the edit.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SessionEditTest, EditErrorsLeaveTheIndexAlone) {
  EXPECT_EQ(call("rename_tidewell_session", {{"sessionKey", "k"}, {"label", "l"}}).error(),
            "Could not read sessions.json: No such file or directory (os error 2)");
  // The value of k is a number, and a label needs an object to go into, so k counts as not found
  // just like a key that is absent.
  const std::string original = "{'k': 1, /* c */ 'o': {}}";
  write_file(index_path(), original);
  EXPECT_EQ(call("rename_tidewell_session", {{"sessionKey", "k"}, {"label", "l"}}).error(),
            "Session not found: k");
  EXPECT_EQ(call("rename_tidewell_session", {{"sessionKey", "nope"}, {"label", "l"}}).error(),
            "Session not found: nope");
  // The comment and the single quotes are still there, so neither failed edit wrote the file back.
  EXPECT_EQ(read_file(index_path()), original);
  write_file(index_path(), "{ broken");
  EXPECT_TRUE(call("delete_tidewell_session", {{"sessionKey", "k"}}).error().starts_with("Invalid sessions.json: "));
  write_file(index_path(), "[]");
  EXPECT_EQ(call("rename_tidewell_session", {{"sessionKey", "k"}, {"label", "l"}}).error(),
            "sessions.json root is not an object");
}

TEST_F(SessionEditTest, AgentIdsThatAreNotOneFolderNameAreRefused) {
  fs::path outside = sandbox().tmp() / "x" / "sessions" / "sessions.json";
  write_file(outside, R"({"k":{"sessionFile":"victim"}})");
  // None of these is the name of a single folder: two climb with "..", one has two parts, and an
  // absolute path would replace the folder it is joined to.
  for (const char* agent : {"../../../tmp", "/tmp", "..", "a/b"}) {
    EXPECT_EQ(call("rename_tidewell_session", {{"sessionKey", "k"}, {"label", "l"}, {"agentId", agent}}).error(),
              std::string("Invalid agent id: ") + agent);
    EXPECT_EQ(call("delete_tidewell_session", {{"sessionKey", "k"}, {"agentId", agent}}).error(),
              std::string("Invalid agent id: ") + agent);
  }
  EXPECT_EQ(read_file(outside), R"({"k":{"sessionFile":"victim"}})");
}

TEST_F(SessionEditTest, DeleteRefusesOnlyTheAgentsOwnMainSession) {
  // No index exists yet, but the error is not about reading one: the main key is refused before
  // the file is needed.
  EXPECT_EQ(call("delete_tidewell_session", {{"sessionKey", "agent:main:main"}}).error(),
            "Cannot delete the main session");
  EXPECT_EQ(call("delete_tidewell_session", {{"sessionKey", "agent:work:main"}, {"agentId", "work"}}).error(),
            "Cannot delete the main session");
  // In the index of agent work, the main key of agent main is an ordinary entry, so it goes
  // together with its transcript.
  write_file(index_path("work"), R"({"agent:main:main":{"sessionId":"w"}})");
  touch(dir("work") / "w.jsonl");
  ASSERT_TRUE(call("delete_tidewell_session", {{"sessionKey", "agent:main:main"}, {"agentId", "work"}}).ok);
  EXPECT_EQ(index("work"), json::object());
  EXPECT_FALSE(fs::exists(dir("work") / "w.jsonl"));

  // "main" is only how the list shows the main key: nothing to remove, but written back.
  write_file(index_path(), "{'agent:main:main': {sessionId: 'm'}}");
  ASSERT_TRUE(call("delete_tidewell_session", {{"sessionKey", "main"}}).ok);
  // Success with no matching entry: the bare key is not turned into agent:main:main, whose entry
  // stays. The new layout shows that the file was written all the same.
  EXPECT_EQ(read_file(index_path()), "{\n  \"agent:main:main\": {\n    \"sessionId\": \"m\"\n  }\n}");
  // The two refused deletes at the top logged no such line.
  EXPECT_EQ(log_messages_starting("Deleted session: "),
            (std::vector<std::string>{"Deleted session: agent:main:main", "Deleted session: main"}));
}

TEST_F(SessionEditTest, DeleteRemovesTheNamedTranscript) {
  // The ways an entry can lead to a transcript: a sessionFile with blanks around it, a sessionId
  // alone, an id whose file does not exist, a value that is no object, and an absolute path inside
  // the folder.
  write_file(index_path(), json{{"s1", {{"sessionId", "id1"}, {"sessionFile", " file1.jsonl "}}},
                                {"s2", {{"sessionId", "id2"}}},
                                {"s3", {{"sessionId", "gone"}}},
                                {"s4", "not an object"},
                                {"s5", {{"sessionFile", (dir() / "abs5.jsonl").string()}}},
                                {"keep", {{"sessionId", "k"}}}}
                               .dump());
  for (const char* name : {"file1.jsonl", "id1.jsonl", "id2.jsonl", "abs5.jsonl", "k.jsonl"}) touch(dir() / name);
  // Would be removed if the plain string value of s4 were taken for a session id.
  touch(dir() / "not an object.jsonl");
  // A transcript that is already gone (s3) or an entry that names none (s4) does not fail the
  // delete; the entry is removed either way.
  for (const char* key : {"s1", "s2", "s3", "s4", "s5"})
    ASSERT_TRUE(call("delete_tidewell_session", {{"sessionKey", key}}).ok) << key;
  EXPECT_FALSE(fs::exists(dir() / "file1.jsonl"));
  EXPECT_TRUE(fs::exists(dir() / "id1.jsonl"));  // sessionFile named the transcript
  EXPECT_FALSE(fs::exists(dir() / "id2.jsonl"));
  EXPECT_FALSE(fs::exists(dir() / "abs5.jsonl"));
  EXPECT_TRUE(fs::exists(dir() / "not an object.jsonl"));
  EXPECT_TRUE(fs::exists(dir() / "k.jsonl"));
  EXPECT_EQ(index(), (json{{"keep", {{"sessionId", "k"}}}}));
}

// The index may name any path; only files inside the agent's sessions folder
// are ever removed.
TEST_F(SessionEditTest, DeleteNeverRemovesFilesOutsideTheSessionsFolder) {
  const fs::path victim = sandbox().tmp() / "victim.jsonl";
  const fs::path outside_dir = sandbox().tmp() / "outside";
  fs::create_directories(dir());
  fs::create_directories(outside_dir);
  // Paths through this link look as if they were inside the sessions folder but lead out of it, so
  // comparing the text of the path is not enough.
  fs::create_directory_symlink(outside_dir, dir() / "linked");
  fs::create_symlink(victim, dir() / "link-to-victim.jsonl");
  // The way from the sessions folder to the victim, spelled with leading ".." parts. The check
  // below makes sure that it really climbs out.
  const fs::path relative = victim.lexically_relative(dir());
  ASSERT_TRUE(relative.string().starts_with("../")) << relative;
  // The same victim is reached by an absolute path, a relative one, an absolute one with dots in
  // the middle, and an id that gives its name once .jsonl is added. The last two entries go
  // through the links.
  write_file(index_path(),
             json{{"abs", {{"sessionFile", victim.string()}}},
                  {"rel", {{"sessionFile", fmt::format(" {} ", relative.string())}}},
                  {"dots", {{"sessionFile", (dir() / relative).string()}}},
                  {"id", {{"sessionId", fs::path(relative).replace_extension("").string()}}},
                  {"via-folder-link", {{"sessionFile", "linked/in.jsonl"}}},
                  {"file-link", {{"sessionFile", "link-to-victim.jsonl"}}}}
                 .dump());
  // Created only after the link to it; a symbolic link may point at a path that does not exist
  // yet.
  touch(victim);
  touch(outside_dir / "in.jsonl");
  for (const char* key : {"abs", "rel", "dots", "id", "via-folder-link", "file-link"})
    ASSERT_TRUE(call("delete_tidewell_session", {{"sessionKey", key}}).ok) << key;
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(outside_dir / "in.jsonl"));
  // The link inside the folder goes; what it pointed at stays.
  EXPECT_FALSE(fs::is_symlink(dir() / "link-to-victim.jsonl"));
  EXPECT_EQ(index(), json::object());
  // Two different warnings are counted: one for a path that leads outside the folder, one for an
  // entry that gives no usable file name.
  int outside = 0, refused = 0;
  for (const json& l : read_log_lines()) {
    if (l["l"] != "WARN") continue;
    const std::string m = l["m"];
    outside += m.starts_with("delete_tidewell_session: transcript ");
    refused += m.starts_with("delete_tidewell_session: the entry's sessionId or sessionFile names no file");
  }
  // These are abs, rel, dots and via-folder-link. The entry file-link gives no such warning,
  // because the link itself lies in the folder and is removed.
  EXPECT_EQ(outside, 4);
  EXPECT_EQ(refused, 1) << "a session id with a slash names no file at all";
}

// A name is read by the system only up to a NUL: an entry whose sessionFile or
// sessionId holds one (or whose id is not one file name) removes nothing, and
// never the index or its lock file.
TEST_F(SessionEditTest, NamesWithANulOrAPathAsIdRemoveNothing) {
  using namespace std::string_literals;
  fs::create_directories(dir());
  // The id "../sessions/x" leads out of the folder and back to this very file. It must stay, since
  // an id has to be one file name wherever the path ends.
  touch(dir() / "x.jsonl");
  // The s suffix makes each literal a std::string with its full length; as a plain C string it
  // would end at the NUL. Cut there, file-nul would name the index and lock-nul its lock file.
  const json entries{{"file-nul", {{"sessionFile", "sessions.json\0x"s}}},
                     {"lock-nul", {{"sessionFile", "sessions.json.lock\0x"s}}},
                     {"abs-nul", {{"sessionFile", index_path().string() + "\0.jsonl"s}}},
                     {"id-nul", {{"sessionId", "sessions.json\0"s}}},
                     {"id-nul-2", {{"sessionId", "x\0y"s}}},
                     {"id-slash", {{"sessionId", "../sessions/x"}}},
                     {"id-dots", {{"sessionId", ".."}}},
                     {"kept", json::object()}};
  write_file(index_path(), entries.dump());
  for (const char* key : {"file-nul", "lock-nul", "abs-nul", "id-nul", "id-nul-2", "id-slash", "id-dots"}) {
    SCOPED_TRACE(key);
    CallOutcome out = call("delete_tidewell_session", {{"sessionKey", key}});
    ASSERT_TRUE(out.ok) << out.error();
    ASSERT_TRUE(fs::exists(index_path()));
    // The test never creates the lock file: it comes from the first delete and has to outlast all
    // of them.
    ASSERT_TRUE(fs::exists(dir() / "sessions.json.lock"));
    ASSERT_TRUE(fs::exists(dir() / "x.jsonl"));
  }
  EXPECT_EQ(index(), (json{{"kept", json::object()}}));
}

// The gateway (another process) holds the index's lock while it records a chat:
// a rename and a delete wait for it, and neither loses what it wrote.
TEST_F(SessionEditTest, EditsWaitForTheGatewaysLock) {
  write_file(index_path(), R"({"agent:main:a":{},"agent:main:b":{}})");
  EXPECT_TRUE(test::edit_waits_for_file_lock(index_path(), [&] {
    EXPECT_TRUE(call("rename_tidewell_session", {{"sessionKey", "agent:main:a"}, {"label", "L"}}).ok);
  }));
  EXPECT_TRUE(test::edit_waits_for_file_lock(index_path(), [&] {
    EXPECT_TRUE(call("delete_tidewell_session", {{"sessionKey", "agent:main:b"}}).ok);
  }));
  // Both edits show in one index: the label of the first is still there after the second has
  // rewritten the file.
  EXPECT_EQ(index(), (json{{"agent:main:a", {{"label", "L"}}}}));
}

// An entry that names the index itself (directly, by another spelling, or through
// the folder's link) never removes it.
TEST_F(SessionEditTest, DeleteNeverRemovesTheIndex) {
  fs::create_directories(dir());
  // A link from the folder to itself, so self/sessions.json is the index under another path that
  // still ends inside the folder.
  fs::create_directory_symlink(dir(), dir() / "self");
  // These paths all lie inside the sessions folder, so the rule about outside files does not cover
  // them; the index needs a check of its own. In by-id the sessionFile is what counts, not the id.
  const json entries{{"plain", {{"sessionFile", "sessions.json"}}},
                     {"dotted", {{"sessionFile", "./sessions.json"}}},
                     {"absolute", {{"sessionFile", index_path().string()}}},
                     {"through-link", {{"sessionFile", "self/sessions.json"}}},
                     {"by-id", {{"sessionId", "sessions"}, {"sessionFile", "sessions.json"}}},
                     {"kept", json::object()}};
  write_file(index_path(), entries.dump());
  for (const char* key : {"plain", "dotted", "absolute", "through-link", "by-id"}) {
    ASSERT_TRUE(call("delete_tidewell_session", {{"sessionKey", key}}).ok) << key;
    // Checked after each delete, because a later one would write the index anew and hide that it
    // had been removed.
    ASSERT_TRUE(fs::exists(index_path())) << key;
  }
  EXPECT_EQ(index(), (json{{"kept", json::object()}}));
  int warnings = 0;
  for (const json& l : read_log_lines())
    if (l["l"] == "WARN" && l["m"].get<std::string>().starts_with("delete_tidewell_session: transcript ")) ++warnings;
  // One warning for each of the five entries, with the same opening as for a transcript outside
  // the folder.
  EXPECT_EQ(warnings, 5);
}

// Two application processes renaming at once: every rename of both is kept.
TEST_F(SessionEditTest, RenamesFromTwoProcessesAreAllKept) {
  constexpr int kEach = 200;
  json entries = json::object();
  // The two processes rename different keys, a0 to a199 and b0 to b199. They never compete for an
  // entry, so a label that is lacking at the end means that one process wrote back an old reading
  // of the file.
  for (int i = 0; i < kEach; ++i) {
    entries[fmt::format("a{}", i)] = json::object();
    entries[fmt::format("b{}", i)] = json::object();
  }
  write_file(index_path(), entries.dump());
  SpawnOptions options;
  // The helper gets its key prefix and the number of renames, and runs while the loop below
  // renames the b keys.
  options.argv = {SESSION_RENAME_HELPER, "a", std::to_string(kEach)};
  Result<ChildProcess> other = ChildProcess::spawn(options);
  ASSERT_TRUE(other.ok()) << other.error();
  for (int i = 0; i < kEach; ++i) {
    const std::string key = fmt::format("b{}", i);
    ASSERT_TRUE(call("rename_tidewell_session", {{"sessionKey", key}, {"label", "label-" + key}}).ok);
  }
  Result<ExitStatus> ended = other->wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->exit_code_or_one(), 0);
  const json after = index();
  int labelled = 0;
  // An entry that lost its rename has no label and is read as an empty string, which matches no
  // key. With 200 from each side the count is 400.
  for (const auto& [key, entry] : after.items()) labelled += entry.value("label", "") == "label-" + key;
  EXPECT_EQ(labelled, 2 * kEach);
}

// The gateway (its one-shot chat, a process of its own) records 100 new chats in
// the index while the application keeps renaming: no new session is lost.
TEST_F(SessionEditTest, TheGatewaysNewSessionsSurviveOurRenames) {
  constexpr int kChats = 100;
  write_file(index_path(), R"({"agent:main:kept":{}})");
  SpawnOptions options;
  // The loop runs one chat after another, each in a process of its own, and ends with code 1 at
  // the first that fails, so a chat that did not run is not mistaken for a lost entry.
  options.argv = {"/bin/sh", "-c",
                  fmt::format("i=0; while [ $i -lt {} ]; do "
                              "echo hi | {} --session agent:main:chat-$i >/dev/null || exit 1; "
                              "i=$((i+1)); done",
                              kChats, shell_quote(TIDEWELL_BIN))};
  Result<ChildProcess> chats = ChildProcess::spawn(options);
  ASSERT_TRUE(chats.ok()) << chats.error();
  int renames = 0;
  // Asks without blocking whether the chats are done and renames once more if not, so that renames
  // go on for as long as chats are being recorded.
  for (;;) {
    Result<std::optional<ExitStatus>> done = chats->try_wait();
    ASSERT_TRUE(done.ok());
    if (*done) {
      EXPECT_EQ((*done)->exit_code_or_one(), 0);
      break;
    }
    CallOutcome renamed = call("rename_tidewell_session",
                               {{"sessionKey", "agent:main:kept"}, {"label", std::to_string(renames++)}});
    ASSERT_TRUE(renamed.ok) << renamed.error();
  }
  int recorded = 0;
  const json after = index();
  for (const auto& [key, entry] : after.items()) recorded += key.starts_with("agent:main:chat-");
  EXPECT_EQ(recorded, kChats);
  // Above zero only if the chats were still running at the first look; otherwise the two sides
  // never met and the count of entries would prove nothing.
  EXPECT_GT(renames, 0);
}

// A delete stopped between its two steps (here: the index write fails) leaves
// the entry listed without its transcript, never a transcript no entry names;
// deleting it again finishes the work.
TEST_F(SessionEditTest, ADeleteStoppedHalfWayIsFinishedByDeletingAgain) {
  // Belongs to the entry that stays, so the index is over 1 KiB even without s and its rewrite
  // must hit the limit set below.
  const std::string big_label(4096, 'x');
  write_file(index_path(),
             json{{"s", {{"sessionId", "t"}}}, {"keep", {{"label", big_label}}}}.dump());
  touch(dir() / "t.jsonl");
  // The limit and the ignored signal hold for a whole process, and a lowered hard limit cannot be
  // raised again by an ordinary user, so they are kept out of the test's own process.
  expect_in_fresh_process([&] {
    std::vector<std::string> problems;
    // Files may not grow past 1 KiB here: the index rewrite fails.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 1,024 bytes fails with an error that the delete can
    // report; by default the signal would end the process.
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Result<EnvSnapshot> snap = read_env_snapshot();
    Result<void> deleted = delete_session(*snap, "main", "s");
    if (deleted.ok()) problems.push_back("delete succeeded");
    else if (!deleted.error().starts_with("Failed to write sessions.json: ")) problems.push_back(deleted.error());
    // The transcript goes first and the entry last. The entry still in the index is what lets the
    // user ask for the delete again.
    if (fs::exists(dir() / "t.jsonl")) problems.push_back("transcript kept");
    if (!index().contains("s")) problems.push_back("index changed");
    return problems;
  });
  // Back in the test's own process there is no limit. The transcript is already gone, which is no
  // error, so only the entry is left to remove.
  ASSERT_TRUE(call("delete_tidewell_session", {{"sessionKey", "s"}}).ok);
  EXPECT_FALSE(index().contains("s"));
  EXPECT_EQ(index()["keep"]["label"], big_label);
}

// An index that cannot be written at all is found before anything is
// removed: the delete fails and changes nothing. Run as an ordinary user,
// since for root every file is writable.
TEST_F(SessionEditTest, ADeleteWhoseIndexIsReadOnlyChangesNothing) {
  const std::string original = json{{"s", {{"sessionId", "t"}}}}.dump();
  write_file(index_path(), original);
  touch(dir() / "t.jsonl");
  // Only the index is made read-only. The folder still lets its owner remove files, so nothing but
  // the delete's own check keeps the transcript.
  ASSERT_EQ(::chmod(index_path().c_str(), 0444), 0);
  expect_in_fresh_process([&] {
    std::vector<std::string> problems;
    // Root ignores the write permission, so the process first becomes user 65534. When the tests
    // already run as an ordinary user, none of this is needed.
    if (::geteuid() == 0) {
      // The folders above, private to root, let the user through.
      for (fs::path up = dir(); up != up.root_path(); up = up.parent_path()) {
        // Adds only the right to pass through, and only to folders that lack it; their other
        // permissions stay as they are.
        const fs::perms perms = fs::status(up).permissions();
        if ((perms & fs::perms::others_exec) == fs::perms::none &&
            ::chmod(up.c_str(), static_cast<mode_t>(perms | fs::perms::others_exec)) != 0)
          return std::vector<std::string>{"chmod " + up.string()};
      }
      // The new user has to own the folder, the index and the transcript, so that the index's mode
      // 0444 is the one thing in the way.
      for (const fs::path& mine : {dir(), index_path(), dir() / "t.jsonl"})
        if (::chown(mine.c_str(), 65534, 65534) != 0) return std::vector<std::string>{"chown " + mine.string()};
      // The group has to change first: once the user is no longer root, the process may not change
      // its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::vector<std::string>{"setuid"};
    }
    Result<EnvSnapshot> snap = read_env_snapshot();
    Result<void> deleted = delete_session(*snap, "main", "s");
    if (deleted.ok()) problems.push_back("delete succeeded");
    else if (deleted.error() != "Failed to write sessions.json: Permission denied (os error 13)")
      problems.push_back(deleted.error());
    if (!fs::exists(dir() / "t.jsonl")) problems.push_back("transcript removed");
    // Nothing has changed on either side: the transcript is still there and the index is the same
    // text as before.
    if (read_file(index_path()) != original) problems.push_back("index changed");
    return problems;
  });
}

// Our own edits do not undo each other, however quickly the page sends them.
TEST_F(SessionEditTest, ConcurrentEditsAreAllKept) {
  // Even numbers are deleted and odd ones renamed, so the two kinds of edit alternate on one
  // index.
  json start = json::object();
  for (int i = 0; i < 24; ++i) start[fmt::format("s{}", i)] = {{"sessionId", fmt::format("t{}", i)}};
  write_file(index_path(), start.dump());
  std::vector<std::unique_ptr<PendingCall>> calls;
  for (int i = 0; i < 24; ++i) {
    json args = {{"sessionKey", fmt::format("s{}", i)}};
    if (i % 2 == 0) {
      calls.push_back(std::make_unique<PendingCall>(app, "delete_tidewell_session", CommandArgs::from_json(args)));
    } else {
      args["label"] = "renamed";
      calls.push_back(std::make_unique<PendingCall>(app, "rename_tidewell_session", CommandArgs::from_json(args)));
    }
  }
  // All 24 calls are made before the first is waited for, so they can overlap.
  for (auto& c : calls) ASSERT_TRUE(c->wait().ok);
  json after = index();
  // Of 24 entries the 12 odd ones remain. A delete undone by another edit would raise the count,
  // and a lost rename would leave an entry without its label.
  EXPECT_EQ(after.size(), 12u);
  for (const auto& [key, entry] : after.items()) EXPECT_EQ(entry["label"], "renamed") << key;
}

}  // namespace
}  // namespace mossling::test
