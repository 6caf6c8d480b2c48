#include "setup/memory_search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/memory_config.hpp"
#include "setup/setup_test_support.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

using Argv = std::vector<std::string>;

constexpr const char* kSessionId = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
// The two matches of the fake claude's default answer.
const json kTwoMatches = json::parse(R"({"results":[
    {"endLine":0,"path":"","score":1,"snippet":"[2026-04-07 19:34] sessions/a.jsonl\nUser (2026-04-07T19:30:12Z): \"set up a proxy\"","startLine":0},
    {"endLine":0,"path":"","score":1,"snippet":"[2026-04-09 16:42] memory/2026-04-09.md\n## Proxy architecture","startLine":0}]})");

class MemorySearch : public test::StandinCliTest {
 protected:
  void SetUp() override {
    StandinCliTest::SetUp();
    test::use_shared_fake(sandbox(), "qmd");
    test::use_shared_fake(sandbox(), "claude");
    // Claude's transcript is copied into this folder, and one test needs it to exist and be empty
    // after a refused copy.
    fs::create_directories(sessions());
  }
  fs::path state() { return sandbox().home() / ".tidewell"; }
  fs::path sessions() { return state() / "agents/main/sessions"; }
  fs::path settings() { return state() / "claude-search-settings.json"; }
  void config(const std::string& text) { write_file(state() / "tidewell.json", text); }
  // Expects the call itself to succeed; a search that fails or times out still does, and tells so
  // in the value's output and exit_code. Calls that are rejected outright go through call()
  // directly.
  json search(json args) {
    test::CallOutcome out = call("test_memory_search", std::move(args));
    EXPECT_TRUE(out.ok) << out.text;
    return out.value;
  }
  // The settings shown in front of qmd in the reported command line, with a blank at the end so
  // that the program can follow. They are not arguments, so the recorded argv does not hold them.
  std::string qmd_words() {
    const std::string qmd = (state() / "agents/main/qmd").string();
    return "QMD_CONFIG_DIR='" + qmd + "/xdg-config' XDG_CACHE_HOME='" + qmd + "/xdg-cache' NO_COLOR=1 ";
  }
};

// Which search runs, with a query holding a single quote in every line.
TEST_F(MemorySearch, RoutesByBackend) {
  // `line` is quoted for a shell while `argv` is what the program got. The query it's appears as
  // 'it'\''s' in the first and unchanged in the second. A broken file falls back to the gateway's
  // search, qmd's mode defaults to "search", and a given model has no effect on qmd.
  struct Case {
    const char* config;  // nullptr: no file
    json args;
    std::string line;
    const char* program;
    Argv argv;
  } cases[] = {
      {nullptr, {{"query", "it's"}},
       "tidewell memory search 'it'\\''s' --json --max-results 10", "tidewell",
       {"memory", "search", "it's", "--json", "--max-results", "10"}},
      {"{gateway: {port: 1}}", {{"query", "a"}, {"maxResults", 4}},
       "tidewell memory search 'a' --json --max-results 4", "tidewell",
       {"memory", "search", "a", "--json", "--max-results", "4"}},
      {"{memory: {backend: 'builtin'}", {{"query", "a"}},  // broken file
       "tidewell memory search 'a' --json --max-results 10", "tidewell",
       {"memory", "search", "a", "--json", "--max-results", "10"}},
      {"{memory: {backend: 'qmd'}}", {{"query", "it's"}, {"maxResults", 3}, {"model", "opus"}},
       qmd_words() + "qmd 'search' 'it'\\''s' --json -n 3", "qmd",
       {"search", "it's", "--json", "-n", "3"}},
      {"{memory: {backend: 'qmd', qmd: {searchMode: 'query'}}}", {{"query", "x"}},
       qmd_words() + "qmd 'query' 'x' --json -n 10", "qmd", {"query", "x", "--json", "-n", "10"}},
      // A mode from the file stays one word, whatever it holds.
      {"{memory: {backend: 'qmd', qmd: {searchMode: 'search; touch pwned'}}}", {{"query", "x"}},
       qmd_words() + "qmd 'search; touch pwned' 'x' --json -n 10", "qmd",
       {"search; touch pwned", "x", "--json", "-n", "10"}},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file, since a nullptr row has to run without a configuration.
    fs::remove(state() / "tidewell.json");
    if (c.config) config(c.config);
    json out = search(c.args);
    EXPECT_EQ(out["command"], c.line);
    Argv last;
    if (std::string(c.program) == "tidewell") last = recorded_argvs().back().get<Argv>();
    else last = sandbox().recorded_calls(c.program).back();
    EXPECT_EQ(last, c.argv) << c.line;
  }
  // Had the mode passed through a shell, the part after the semicolon would have created this
  // file.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_TRUE(sandbox().recorded_calls("claude").empty());
}

TEST_F(MemorySearch, GatewaySearchFindsMemoryLines) {
  // The match is on the second line, so startLine and endLine are both 2. The heading line must
  // not appear in the snippet.
  write_file(state() / "workspace/memory/2026-04-09.md", "# Proxy\nPort 18800 for REST + WS\n");
  json out = search({{"query", "port 18800"}});
  EXPECT_EQ(out["exit_code"], 0);
  EXPECT_EQ(out["output"],
            R"({"results":[{"endLine":2,"path":"memory/2026-04-09.md","score":0.9,)"
            R"("snippet":"Port 18800 for REST + WS","startLine":2}]})"
            "\n");
}

TEST_F(MemorySearch, NoHomeRunsTheGatewaySearch) {
  ::unsetenv("HOME");
  // Without a home there is no configuration to name a back-end, so the search takes the same
  // default as with no file.
  EXPECT_EQ(search({{"query", "a"}})["command"], "tidewell memory search 'a' --json --max-results 10");
}

// The gateway's search and qmd's keyword search get the short limit, qmd's
// other modes the long one.
TEST_F(MemorySearch, TimeLimits) {
  timing().memory_search_limit = 1s;
  ::setenv("TIDEWELL_FAKE_MEMORY_SEARCH_SLEEP_MS", "1500", 1);
  EXPECT_EQ(search({{"query", "a"}})["output"], "Timed out");

  // The two limits are set the wrong way round on purpose. With a sleep of 1.5 s the keyword
  // search passes under 30 s and vsearch fails under 1 s, so a mix-up of the two would fail both
  // checks.
  timing().memory_search_limit = 30s;
  timing().memory_deep_search_limit = 1s;
  ::setenv("QMD_FAKE_SLEEP_S", "1.5", 1);
  config("{memory: {backend: 'qmd'}}");
  EXPECT_EQ(search({{"query", "a"}})["exit_code"], 0);
  config("{memory: {backend: 'qmd', qmd: {searchMode: 'vsearch'}}}");
  EXPECT_EQ(search({{"query", "a"}})["output"], "Timed out");
}

// The read-only run, its settings file, the model and the transcript copy.
TEST_F(MemorySearch, ClaudeSearch) {
  config("{memory: {backend: 'claude'}}");
  json out = search({{"query", "it's"}});
  EXPECT_EQ(out["exit_code"], 0);
  EXPECT_EQ(json::parse(out["output"].get<std::string>()), kTwoMatches);
  EXPECT_EQ(read_file(settings()), kClaudeSearchSettings);

  std::vector<Argv> calls = sandbox().recorded_calls("claude");
  ASSERT_EQ(calls.size(), 1u);
  const Argv& argv = calls[0];
  // Two words for the prompt and twelve for the options compared below. The size is asserted first
  // because the indexing and the iterator range rely on it.
  ASSERT_EQ(argv.size(), 14u);
  EXPECT_EQ(argv[0], "-p");
  EXPECT_TRUE(argv[1].starts_with("Search through the session files and memory files for: it's\n\n"
                                  "I want file paths, exact timestamps"))
      << argv[1];
  EXPECT_TRUE(argv[1].ends_with("\n> To read full file contents, use memory_get with the file path above."));
  EXPECT_EQ(Argv(argv.begin() + 2, argv.end()),
            Argv({"--model", "sonnet", "--output-format", "stream-json", "--add-dir", sessions().string(),
                  "--add-dir", (sandbox().home() / ".tidewell/workspace").string(), "--settings",
                  settings().string(), "--allowedTools", "Read,Grep,Glob"}));

  // The transcript is looked up in a folder named after the working directory with each slash
  // turned into a hyphen, so /a/b becomes -a-b.
  std::string cwd = fs::current_path().string();
  for (char& c : cwd)
    if (c == '/') c = '-';
  const fs::path transcript = sandbox().home() / ".claude/projects" / cwd / (std::string(kSessionId) + ".jsonl");
  ASSERT_TRUE(fs::exists(transcript));
  // The copy must equal the transcript and keep its file name, which puts it beside the gateway's
  // own sessions.
  EXPECT_EQ(read_file(sessions() / (std::string(kSessionId) + ".jsonl")), read_file(transcript));
}

TEST_F(MemorySearch, ClaudeModelAndSettingsFile) {
  // The model in the call wins over the one in the configuration, and "sonnet" is used when
  // neither gives one. An empty text counts as given, while null and the number 7 count as absent.
  struct Case {
    const char* config;
    json args;
    const char* model;
  } cases[] = {
      {"{memory: {backend: 'claude', claude: {model: 'opus'}}}", {{"query", "q"}}, "opus"},
      {"{memory: {backend: 'claude', claude: {model: 'opus'}}}", {{"query", "q"}, {"model", "haiku"}}, "haiku"},
      {"{memory: {backend: 'claude', claude: {model: 'opus'}}}", {{"query", "q"}, {"model", ""}}, ""},
      {"{memory: {backend: 'claude', claude: {model: 7}}}", {{"query", "q"}, {"model", nullptr}}, "sonnet"},
  };
  write_file(settings(), "{\"mine\":1}");
  for (const Case& c : cases) {
    config(c.config);
    EXPECT_TRUE(search(c.args)["command"].get<std::string>().find(" --model '" + std::string(c.model) + "' ") !=
                std::string::npos);
    // Index 3 is the word after --model, so an empty model must still be passed as a word of its
    // own.
    EXPECT_EQ(sandbox().recorded_calls("claude").back()[3], c.model);
  }
  EXPECT_EQ(read_file(settings()), "{\"mine\":1}");
}

TEST_F(MemorySearch, ClaudeAnswers) {
  config("{memory: {backend: 'claude'}}");
  struct Case {
    const char* mode;
    std::string output;
  } cases[] = {
      {"none", R"({"results":[]})"},
      {"result-only",
       R"({"results":[{"endLine":0,"path":"","score":1,"snippet":"[2026-04-09 16:42] memory/2026-04-09.md\n\nPort 18800 for REST + WS","startLine":0}]})"},
  };
  for (const Case& c : cases) {
    ::setenv("CLAUDE_FAKE_SEARCH", c.mode, 1);
    json out = search({{"query", "q"}});
    EXPECT_EQ(out["output"], c.output) << c.mode;
    EXPECT_EQ(out["exit_code"], 0);
  }

  ::setenv("CLAUDE_FAKE_SEARCH", "fail", 1);
  json out = search({{"query", "q"}});
  EXPECT_EQ(out["exit_code"], 1);
  // On failure the raw output is handed on unparsed, stream line included, so the user can see
  // what claude reported.
  EXPECT_EQ(out["output"], std::string(R"({"type":"system","subtype":"init","session_id":")") + kSessionId +
                               "\"}\nError: model overloaded, try again later\n");
  EXPECT_EQ(test::log_lines_containing("claude_memory_search: non-zero exit: {\"type\":\"system\"").size(), 1u);
}

// A session id from claude's output names a file only when it is a plain id.
TEST_F(MemorySearch, ClaudeSessionIdThatIsAPath) {
  config("{memory: {backend: 'claude'}}");
  ::setenv("CLAUDE_FAKE_SESSION_ID", "../../evil", 1);
  // A refused id costs just the transcript copy; the matches are still returned.
  EXPECT_EQ(json::parse(search({{"query", "q"}})["output"].get<std::string>()), kTwoMatches);
  // This is where the copy would have landed: two steps up from agents/main/sessions is agents,
  // giving agents/evil.jsonl.
  EXPECT_FALSE(fs::exists(state() / "agents/evil.jsonl"));
  EXPECT_TRUE(fs::is_empty(sessions()));
  EXPECT_EQ(test::log_lines_containing("session id is not a plain id").size(), 1u);
}

TEST(ClaudeSearchStream, ReadsTheAnswer) {
  // The session id is the first one that is a text: 7 is skipped, s2 is taken and s3 ignored. The
  // last row shows what is passed over without stopping the read: lines that are not objects or
  // not JSON, content that is no array, and parts lacking the text type or a text value. A
  // carriage return before the line feed does no harm.
  struct Case {
    const char* output;
    const char* session_id;  // nullptr: none
    const char* answer;
  } cases[] = {
      {"", nullptr, ""},
      {"{\"type\":\"system\",\"session_id\":7}\n{\"type\":\"system\",\"session_id\":\"s2\"}\n"
       "{\"type\":\"system\",\"session_id\":\"s3\"}",
       "s2", ""},
      // The first non-empty result stands in until assistant text arrives;
      // assistant text is then added to it.
      {"{\"type\":\"result\",\"result\":\"\"}\n{\"type\":\"result\",\"result\":\"R\"}\n"
       "{\"type\":\"result\",\"result\":\"S\"}\n"
       "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"A\"}]}}",
       nullptr, "RA"},
      {"[1]\n{\"type\":\"assistant\",\"message\":{\"content\":[\"x\",{\"type\":\"text\",\"text\":1},"
       "{\"type\":\"text\",\"text\":\"B\"},{\"text\":\"C\"}]}}\r\n"
       "{\"type\":\"assistant\",\"message\":{\"content\":{\"type\":\"text\"}}}\nnot json",
       nullptr, "B"},
  };
  for (const Case& c : cases) {
    ClaudeSearchStream stream = read_claude_search_stream(c.output);
    // The word "none" stands for an absent id on both sides, so a row must not use it as a real
    // id.
    EXPECT_EQ(stream.session_id.value_or("none"), c.session_id ? c.session_id : "none") << c.output;
    EXPECT_EQ(stream.answer, c.answer) << c.output;
  }
}

TEST(ClaudeSearchStream, ResultList) {
  auto snippets = [](std::string_view answer) {
    Argv out;
    // The parsed value needs a name here: looping over ["results"] of a temporary would leave the
    // loop with a dangling reference under the rules before C++23.
    const json parsed = json::parse(claude_search_results(answer));
    for (const json& r : parsed["results"]) out.push_back(r["snippet"]);
    return out;
  };
  EXPECT_EQ(claude_search_results(" \n\t"), R"({"results":[]})");
  // NO_RESULTS anywhere in the answer empties the whole list, even when another piece looks like a
  // match.
  EXPECT_EQ(claude_search_results("one\n---\nmatch says NO_RESULTS"), R"({"results":[]})");
  EXPECT_EQ(claude_search_results("only one"),
            R"({"results":[{"endLine":0,"path":"","score":1,"snippet":"only one","startLine":0}]})");
  // A piece ends at a line feed followed by three dashes. The pieces are trimmed and empty ones
  // dropped, which leaves a and b; the fourth dash of the last separator stays with its text as
  // "-c".
  EXPECT_EQ(snippets("\n---\n a \n---\n\n---b\n----c"), Argv({"a", "b", "-c"}));
  // Dashes inside a line do not split, nor do two dashes at the start of one, so this stays a
  // single snippet.
  EXPECT_EQ(snippets("x---y\n--"), Argv({"x---y\n--"}));
}

TEST(ClaudeSearchStream, PlainSessionIds) {
  // ASCII letters, digits and hyphens make a plain id, and one character is enough. Dots and
  // slashes are refused because the id becomes part of a file name, and so is a letter outside
  // ASCII.
  for (const char* id : {"6f1c2d3e-4a5b", "A", "abc-DEF-123"}) EXPECT_TRUE(is_plain_session_id(id)) << id;
  for (const char* id : {"", "../x", "a/b", "a.b", "a b", "a_b", "é"}) EXPECT_FALSE(is_plain_session_id(id)) << id;
}

TEST_F(MemorySearch, MissingQueryIsRejected) {
  // An optional argument is given without the required one, so the call must be rejected with an
  // error naming the missing key and not answered with an exit code.
  test::CallOutcome out = call("test_memory_search", {{"maxResults", 3}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(),
            "invalid args `query` for command `test_memory_search`: command test_memory_search missing "
            "required key query");
}

}  // namespace
}  // namespace mossling
