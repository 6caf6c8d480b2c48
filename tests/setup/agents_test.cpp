/*
 * Tests the functions beneath the agent commands directly, passing the home folder as an argument
 * instead of going through HOME. They build on one another: the config is loaded, a workspace is
 * resolved from it with "~" expanded, and the agent list and profiles are read from the documents
 * in that workspace. A config that cannot be parsed therefore gives the same error from each
 * reader. Most tests are tables of configs with the expected value or error text, and the config
 * file is rewritten or removed between rows.
 */
#include "setup/agents.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/app_test.hpp"
#include "support/gateway_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(ExpandHomePath, Rules) {
  struct Case {
    const char* home;
    const char* path;
    const char* expanded;
  };
  // A lone "~" is the home as given. Otherwise leading tildes and the slash after them are dropped
  // and the rest is joined to home with "/", so "~~" leaves nothing and gives "/h/". Unlike in a
  // shell, "~ws" is not another user's home, and a tilde further in is ordinary text.
  const Case cases[] = {
      {"/h", "", ""},
      {"/h", "~", "/h"},
      {"/h", "~/ws", "/h/ws"},
      {"/h/", "~/ws", "/h//ws"},  // no normalisation
      {"/h", "~/a/../b", "/h/a/../b"},
      {"/h", "~ws", "/h/ws"},
      {"/h", "~~/ws", "/h/ws"},
      {"/h", "~~", "/h/"},
      {"/h", "/abs/ws", "/abs/ws"},
      {"/h", "rel/ws", "rel/ws"},
      {"/h", "a~/b", "a~/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_home_path(c.home, c.path), c.expanded) << c.path << " with " << c.home;
}

class Agents : public test::AppTest {
 protected:
  // The const_cast lets the const helpers use the fixture's sandbox(). The result is a plain
  // string because the expected paths are built by joining text, without path normalisation.
  std::string home() const { return const_cast<Agents*>(this)->sandbox().home().string(); }
  void config(const std::string& text) {
    write_file(test::gateway_config_path(sandbox().home()), text);
  }
  std::string default_ws() const { return home() + "/.tidewell/workspace"; }
};

// Three outcomes are kept apart: no file is a success without a value, a parsed file a success
// with one, and a broken file an error. Callers need the first to fall back to defaults without
// hiding the third.
TEST_F(Agents, LoadDistinguishesAbsentFromInvalid) {
  Result<std::optional<json>> absent = load_tidewell_config(home());
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());

  // A trailing comma and a comment are accepted, and so is a root that is not an object; the
  // loader checks syntax, not shape.
  config("[1, 2,] // JSON5");
  Result<std::optional<json>> array = load_tidewell_config(home());
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(**array, json::array({1, 2}));

  config("{nope");
  Result<std::optional<json>> invalid = load_tidewell_config(home());
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(invalid.error().starts_with("Invalid tidewell.json: ")) << invalid.error();
  // The readers must pass the loader's text on unchanged, with nothing put before it.
  EXPECT_EQ(resolve_default_workspace(home()).error(), invalid.error());
  EXPECT_EQ(read_agent_list(home()).error(), invalid.error());
  EXPECT_EQ(resolve_workspace_path_for_agent(home(), "work").error(), invalid.error());
  EXPECT_EQ(read_agent_profile(home(), std::nullopt).error(), invalid.error());
}

TEST_F(Agents, WorkspaceResolution) {
  struct Case {
    const char* config;  // nullptr: no file
    const char* agent;
    std::string expected;  // "=..." a workspace under home, else an error text
  };
  // For "main" the list is ignored and only the defaults count; a workspace of the wrong type (7)
  // falls back, but an empty one is an error. For other agents the first entry with the exact id
  // decides, even when it has no workspace and a later duplicate does. An entry without an id
  // matches the agent "".
  const Case cases[] = {
      {nullptr, "main", "=/.tidewell/workspace"},
      {nullptr, "work", "Agent 'work' not found: no tidewell.json config"},
      {R"({"agents":{"defaults":{"workspace":"~/main-ws"}}})", "main", "=/main-ws"},
      {R"({"agents":{"defaults":{"workspace":7}}})", "main", "=/.tidewell/workspace"},
      {R"({"agents":{"defaults":{"workspace":""}}})", "main",
       "The default workspace in agents.defaults.workspace is empty"},
      {R"({"agents":{"list":[{"id":"work","workspace":""}]}})", "work",
       "Agent 'work' has an empty workspace in agents.list"},
      {R"({"agents":{"list":[{"id":"main","workspace":"~/own"}]}})", "main",
       "=/.tidewell/workspace"},
      {R"({"gateway":{}})", "work", "Agent 'work' not found: agents.list is missing or empty"},
      {R"({"agents":{"list":{}}})", "work",
       "Agent 'work' not found: agents.list is missing or empty"},
      {"[]", "work", "Agent 'work' not found: agents.list is missing or empty"},
      {R"({"agents":{"list":[]}})", "work", "Agent 'work' not found in agents.list"},
      {R"({"agents":{"list":[{"id":"Work","workspace":"/w"}]}})", "work",
       "Agent 'work' not found in agents.list"},
      {R"({"agents":{"list":[{"id":"work"},{"id":"work","workspace":"/w"}]}})", "work",
       "Agent 'work' has no workspace field in agents.list"},
      {R"({"agents":{"list":["work",{"id":"work","workspace":"~/w"}]}})", "work", "=/w"},
      {R"({"agents":{"list":[{"workspace":"/nameless"}]}})", "", "/nameless"},
  };
  for (const Case& c : cases) {
    // Removes the previous row's file, so that a nullptr row really runs without a config.
    fs::remove(test::gateway_config_path(sandbox().home()));
    if (c.config != nullptr) config(c.config);
    Result<std::string> got = resolve_workspace_path_for_agent(home(), c.agent);
    if (c.expected.starts_with("=")) {
      ASSERT_TRUE(got.ok()) << c.agent << " in " << (c.config ? c.config : "-") << ": "
                            << got.error();
      // Drops the "=" mark and puts home in front: "=/main-ws" expects home + "/main-ws". Absolute
      // results such as "/nameless" carry no mark and are compared as they are in the next branch.
      EXPECT_EQ(*got, home() + c.expected.substr(1));
    } else if (got.ok()) {
      EXPECT_EQ(*got, c.expected) << c.agent << " in " << c.config;
    } else {
      EXPECT_EQ(got.error(), c.expected) << c.agent << " in " << c.config;
    }
  }
}

TEST_F(Agents, ListFallsBackToMainWithItsIdentity) {
  write_file(fs::path(default_ws()) / "IDENTITY.md", "**Name:** Moss\n**Emoji:** 🌿\n");
  const AgentSummary main{"main", "Moss", "🌿", default_ws()};
  // None of these yields a usable entry: ids are absent or not text, or the workspace is absent or
  // empty. The list then holds main alone instead of being empty. Resolving such an agent by id
  // gives an error, but listing skips it.
  const char* fallbacks[] = {
      nullptr,
      R"({"agents":{"list":[]}})",
      R"({"agents":{"list":[{"workspace":"/x"},{"id":5,"workspace":"/y"}]}})",
      R"({"agents":{"list":[{"id":"work"},{"id":"other","workspace":""}]}})",
      R"({"agents":"none"})",
  };
  for (const char* text : fallbacks) {
    fs::remove(test::gateway_config_path(sandbox().home()));
    if (text != nullptr) config(text);
    Result<std::vector<AgentSummary>> list = read_agent_list(home());
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(*list, std::vector<AgentSummary>{main}) << (text ? text : "no file");
  }
}

TEST_F(Agents, ListKeepsUsableEntriesInOrder) {
  write_file(sandbox().home() / "work" / "IDENTITY.md", "**Name:** Worker\n");
  write_file(sandbox().home() / "dflt" / "IDENTITY.md", "**Emoji:** 🐢\n");
  // "skipped" has no workspace and is dropped, while "main" without one takes the default folder.
  // The two "work" entries both stay, in config order, each with the identity found in its own
  // workspace.
  config(R"({agents: {defaults: {workspace: "~/dflt"}, list: [
      {id: "work", workspace: "~/work"},
      {id: "skipped"},
      {id: "main"},
      {id: "work", workspace: "/elsewhere"},
  ]}})");
  Result<std::vector<AgentSummary>> list = read_agent_list(home());
  ASSERT_TRUE(list.ok()) << list.error();
  const std::vector<AgentSummary> expected = {
      {"work", "Worker", std::nullopt, home() + "/work"},
      {"main", std::nullopt, "🐢", home() + "/dflt"},
      {"work", std::nullopt, std::nullopt, "/elsewhere"},
  };
  EXPECT_EQ(*list, expected);
  // Compared as dumped text to fix the key order, and to show that an unset name or emoji is
  // written as null and not left out.
  EXPECT_EQ(agent_list_json(*list).dump(),
            R"([{"id":"work","name":"Worker","emoji":null,"workspacePath":")" + home() +
                R"(/work"},{"id":"main","name":null,"emoji":"🐢","workspacePath":")" + home() +
                R"(/dflt"},{"id":"work","name":null,"emoji":null,"workspacePath":"/elsewhere"}])");
}

// The fallback is only for a list without usable entries; one usable agent is enough to keep main
// out.
TEST_F(Agents, ListWithoutMainDoesNotAddIt) {
  config(R"({"agents":{"list":[{"id":"work","workspace":"/w"}]}})");
  Result<std::vector<AgentSummary>> list = read_agent_list(home());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "work");
}

TEST_F(Agents, ProfileReadsModelAndDocuments) {
  const fs::path ws = sandbox().home() / "ws";
  config(R"({"agents":{"defaults":{"workspace":"~/ws","model":{"primary":"p/m"}},
             "list":[{"id":"main","workspace":"/ignored"},{"id":"work","workspace":"~/w2"}]}})");
  // Covers the different states of a document: with text, empty, and not valid UTF-8 (the byte FF
  // never occurs in it). USER.md and AGENTS.md are left missing.
  write_file(ws / "IDENTITY.md", "id");
  write_file(ws / "SOUL.md", "");
  write_file(ws / "TOOLS.md", "\xff\xfe not text");
  write_file(ws / "HEARTBEAT.md", "beat");

  for (std::optional<std::string> agent :
       {std::optional<std::string>(), std::optional<std::string>("main")}) {
    Result<AgentProfile> p = read_agent_profile(home(), agent);
    ASSERT_TRUE(p.ok()) << p.error();
    // An empty SOUL.md gives "", a missing document null. The unreadable TOOLS.md is null as well,
    // and this JSON does not say why; the reason is only in the unreadable list checked below.
    EXPECT_EQ(agent_profile_json(*p).dump(),
              R"({"workspace_path":")" + ws.string() +
                  R"(","primary_model":"p/m","identity_md":"id","soul_md":"","user_md":null,)"
                  R"("agents_md":null,"tools_md":null,"heartbeat_md":"beat"})");
    // Missing is not unreadable: only TOOLS.md is there and cannot be read.
    const std::vector<UnreadableDocument> unreadable = {{"tools_md", "stream did not contain valid UTF-8"}};
    EXPECT_EQ(p->unreadable, unreadable);
  }
  Result<AgentProfile> work = read_agent_profile(home(), "work");
  // The folder ~/w2 was never created, and the profile is still a success with its documents
  // unset.
  ASSERT_TRUE(work.ok());
  EXPECT_EQ(work->workspace_path, home() + "/w2");
  EXPECT_FALSE(work->identity_md.has_value());
  EXPECT_EQ(read_agent_profile(home(), "ghost").error(), "Agent 'ghost' not found in agents.list");
}

// The model written as a text is the user's model as much as the object form:
// set-up decides from it whether to configure one of its own.
TEST_F(Agents, PrimaryModelInEitherForm) {
  // An empty text is a value and stays "", in either form. A number, an array, null or defaults
  // that are not an object give no model, and none of them makes the profile fail.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"agents":{"defaults":{"model":"anthropic/claude-opus-4"}}})", "anthropic/claude-opus-4"},
      {R"({"agents":{"defaults":{"model":""}}})", ""},
      {R"({"agents":{"defaults":{"model":{"primary":"p/m","fallbacks":["a"]}}}})", "p/m"},
      {R"({"agents":{"defaults":{"model":{"primary":""}}}})", ""},
      {R"({"agents":{"defaults":{"model":{"primary":1}}}})", std::nullopt},
      {R"({"agents":{"defaults":{"model":["p/m"]}}})", std::nullopt},
      {R"({"agents":{"defaults":{"model":null}}})", std::nullopt},
      {R"({"agents":{"defaults":"p/m"}})", std::nullopt},
  };
  for (const auto& [text, model] : cases) {
    config(text);
    Result<AgentProfile> p = read_agent_profile(home(), std::nullopt);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->primary_model, model) << text;
    // The workspace must still resolve to the default in each row, even where defaults is a text
    // and has no fields to read.
    EXPECT_EQ(p->workspace_path, default_ws());
  }
}

}  // namespace
}  // namespace mossling
