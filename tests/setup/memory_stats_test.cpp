#include "setup/memory_stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/app_test.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::write_file;

class MemoryStatsTest : public test::AppTest {
 protected:
  std::string home() { return sandbox().home().string(); }
  fs::path state() { return sandbox().home() / ".tidewell"; }

  // A workspace memory folder, MEMORY.md, transcripts of two agents and the
  // search index, each with files that must not count.
  void write_tree(const fs::path& state, const fs::path& workspace, std::string_view memory_md) {
    const fs::path memory = workspace / "memory";
    write_file(memory / "2024-05-01.md", "a\nb\n");
    write_file(memory / "2024-05-03-notes.md", "x\ny");
    write_file(memory / "notes.md", "");
    write_file(memory / "2024-5-01.md", "q\n");
    write_file(memory / "bad.md", "\xff\n");  // not UTF-8: its bytes count, its lines do not
    write_file(memory / "todo.txt", "ignored\n");
    write_file(memory / "NOTES.MD", "ignored\n");
    write_file(memory / ".md", "ignored\n");
    fs::create_directories(memory / "2024-06-01.md");
    write_file(workspace / "MEMORY.md", memory_md);
    write_file(state / "agents/main/sessions/a.jsonl", "0123456789");
    write_file(state / "agents/main/sessions/b.jsonl", "01234");
    write_file(state / "agents/main/sessions/sessions.json", "{}");
    write_file(state / "agents/work/sessions/c.jsonl", "0123456");
    fs::create_directories(state / "agents/empty");
    write_file(state / "memory/main.sqlite", std::string(100, 's'));
    write_file(state / "memory/main.sqlite-wal", "ignored");
  }
};

TEST_F(MemoryStatsTest, CountsTheFixtureTree) {
  write_tree(state(), state() / "workspace", "one\ntwo");
  test::CallOutcome out = call("get_memory_stats");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.value["command"], "get_memory_stats");
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_EQ(out.value["output"],
            R"({"dailyFiles":2,"memoryMdBytes":7,"memoryMdExists":true,"memoryMdLines":2,)"
            R"("newestDate":"2024-05-03","oldestDate":"2024-05-01","otherFiles":3,)"
            R"("sessionBytes":22,"sessionCount":3,"sqliteBytes":100,"totalBytes":11,)"
            R"("totalLines":5,"workspacePath":")" +
                (state() / "workspace").string() + R"("})");
}

// The state folder is TIDEWELL_STATE_DIR as it stands, configuration included.
TEST_F(MemoryStatsTest, FollowsTheStateFolder) {
  const fs::path other = sandbox().root() / "state dir";
  write_tree(other, sandbox().home() / "ws", "one\ntwo\n");
  write_file(other / "tidewell.json", "{agents: {defaults: {workspace: '~/ws'}}}");
  ::setenv("TIDEWELL_STATE_DIR", other.c_str(), 1);
  Result<MemoryStats> collected = collect_memory_stats(home(), other.string());
  ASSERT_TRUE(collected.ok()) << collected.error();
  const MemoryStats& stats = *collected;
  EXPECT_EQ(stats.workspace_path, (sandbox().home() / "ws").string());
  EXPECT_EQ(stats.memory_md_bytes, 8u);
  EXPECT_EQ(stats.memory_md_lines, 2u);
  EXPECT_EQ(stats.session_count, 3u);
  EXPECT_EQ(stats.sqlite_bytes, 100u);
  json shown = json::parse(call("get_memory_stats").value["output"].get<std::string>());
  EXPECT_EQ(shown, memory_stats_json(stats));
}

TEST_F(MemoryStatsTest, EmptyStateAndNoHome) {
  EXPECT_EQ(json::parse(call("get_memory_stats").value["output"].get<std::string>()),
            json::parse(R"({"dailyFiles":0,"memoryMdBytes":0,"memoryMdExists":false,"memoryMdLines":0,
                "newestDate":"","oldestDate":"","otherFiles":0,"sessionBytes":0,"sessionCount":0,
                "sqliteBytes":0,"totalBytes":0,"totalLines":0,"workspacePath":")" +
                        (state() / "workspace").string() + R"("})"));
  ::unsetenv("HOME");
  EXPECT_EQ(call("get_memory_stats").value,
            json({{"command", "get_memory_stats"}, {"output", "HOME not set"}, {"exit_code", 1}}));
}

// Notes are read in blocks: a character cut by a block's end is still UTF-8,
// and the lines of a note far larger than one block all count.
TEST_F(MemoryStatsTest, LargeNotesAreReadAsTheyGo) {
  const fs::path memory = state() / "workspace" / "memory";
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string text;
    std::uint64_t lines;  // 0: not UTF-8, no lines
  } cases[] = {
      {std::string(65535, 'a') + e_acute + "\nb", 2},
      {std::string(65534, 'a') + "\xF0\x9F\x90\xA2" + "\n", 1},
      {std::string(200000, '\n'), 200000},
      {std::string(65535, 'a') + "\xC3", 0},
      {std::string(65535, 'a') + "\xC3" + "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    fs::remove_all(memory);
    write_file(memory / "2024-01-01.md", c.text);
    json stats = json::parse(call("get_memory_stats").value["output"].get<std::string>());
    EXPECT_EQ(stats["totalBytes"], c.text.size());
    EXPECT_EQ(stats["totalLines"], c.lines);
  }
}

// The count runs on the window's thread: a note over the workspace documents'
// bound (10 MiB) is counted by its size only, never read, whatever it holds
// (a sparse 2 GB note costs nothing on disk and would hold the window).
TEST_F(MemoryStatsTest, NotesOverTheBoundAreCountedByTheirSizeOnly) {
  const fs::path memory = state() / "workspace" / "memory";
  const std::uint64_t bound = 10 * 1024 * 1024;
  const struct {
    const char* name;
    std::uint64_t size;  // sparse beyond a first line
    std::uint64_t lines;
  } cases[] = {
      {"2024-01-01.md", bound, 2},
      {"2024-01-02.md", bound + 1, 0},
      {"2024-01-03.md", std::uint64_t{2} << 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(memory);
    write_file(memory / c.name, "first\n");
    fs::resize_file(memory / c.name, c.size);
    write_file(state() / "workspace" / "MEMORY.md", "one\n");
    fs::resize_file(state() / "workspace" / "MEMORY.md", c.size);
    json stats = json::parse(call("get_memory_stats").value["output"].get<std::string>());
    EXPECT_EQ(stats["totalBytes"], c.size);
    EXPECT_EQ(stats["totalLines"], c.lines);
    EXPECT_EQ(stats["memoryMdBytes"], c.size);
    EXPECT_EQ(stats["memoryMdLines"], c.lines);
  }
}

TEST_F(MemoryStatsTest, WorkspaceRule) {
  fs::create_directories(sandbox().home() / "ws");
  const std::string ws = (sandbox().home() / "ws").string();
  const std::string fallback = (state() / "workspace").string();
  struct Case {
    const char* config;  // nullptr: no file
    std::string workspace;
  } cases[] = {
      {nullptr, fallback},
      {"{agents: {defaults: {workspace: '~/ws'}}}", ws},
      {"{agents: {defaults: {workspace: '~/missing'}}}", fallback},
      {"{agents: {defaults: {workspace: '~'}}}", home()},
      {"{agents: {defaults: {workspace: '~ws'}}}", fallback},  // no such relative folder
      {"{agent: {workspace: '~/ws'}}", ws},
      {"{agents: {defaults: {}}, agent: {workspace: '~/ws'}}", ws},
      {"{agents: [], agent: {workspace: '~/ws'}}", ws},
      // A workspace key that is there but no text does not fall back.
      {"{agents: {defaults: {workspace: 5}}, agent: {workspace: '~/ws'}}", fallback},
      {"{agents: {defaults: {workspace: '~/ws'}", fallback},
      // A name with a NUL would reach the system cut short at it: refused.
      {"{agents: {defaults: {workspace: '~/ws\\u0000/elsewhere'}}}",
       "!The default workspace has a NUL character in agents.defaults.workspace"},
      {"{agent: {workspace: '~/ws\\u0000'}}", "!The default workspace has a NUL character in agent.workspace"},
      // An empty one names no folder: refused as the agents' readers refuse it.
      {"{agents: {defaults: {workspace: ''}}}", "!The default workspace in agents.defaults.workspace is empty"},
      {"{agent: {workspace: ''}}", "!The default workspace in agent.workspace is empty"},
  };
  for (const Case& c : cases) {
    if (c.config) write_file(state() / "tidewell.json", c.config);
    Result<std::string> got = memory_workspace(home(), state().string());
    const std::string shown = got ? *got : "!" + got.error();
    EXPECT_EQ(shown, c.workspace) << (c.config ? c.config : "none");
  }
}

}  // namespace
}  // namespace mossling
