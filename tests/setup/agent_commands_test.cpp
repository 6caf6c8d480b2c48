/*
 * Calls the agent set-up commands by name with JSON arguments and checks both the answer and what
 * is left on disk. The tests share one fixture, which writes the gateway config and builds
 * arguments and expected answers. What the commands see is the config, the workspace documents and
 * HOME, so a test sets these up before it calls. Failures come in two forms: the readers reject
 * with an error text, while the writers answer normally with exit_code 1 and the reason in output.
 * Tests that unset HOME do it as their last step, because the calls after it can no longer find a
 * workspace.
 */
#include "setup/agent_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "setup/agents.hpp"
#include "support/app_test.hpp"
#include "support/gateway_config.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class AgentCommands : public test::AppTest {
 protected:
  // The workspace used for "main", or when no agent is given, as long as the config names no
  // default of its own. The path is only built here, the folder is not created.
  fs::path default_ws() { return sandbox().home() / ".tidewell" / "workspace"; }
  // Replaces the whole config, so a test can call it again to move to another state between two
  // calls.
  void config(const std::string& text) {
    write_file(test::gateway_config_path(sandbox().home()), text);
  }
  // An empty user_name leaves USER.md alone. The other values reappear word for word in the
  // expected documents below, so a change here must be made there too.
  json identity_args(std::string user_name, std::string bot_name = "Moss") {
    return {{"userName", user_name},
            {"botName", bot_name},
            {"nature", "a familiar"},
            {"vibe", "calm"},
            {"emoji", "🌿"}};
  }
  // The complete answer of a writing command. Comparing it as a whole also fails on a missing or
  // an extra key, which checks of single fields would let through.
  static json result(std::string command, std::string output, int exit_code) {
    return {{"command", command}, {"output", output}, {"exit_code", exit_code}};
  }
};

TEST_F(AgentCommands, ReadersRejectWithTheErrorText) {
  config("{broken");
  for (const char* name : {"list_agents", "get_tidewell_profile"}) {
    test::CallOutcome out = call(name);
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.error().starts_with("Invalid tidewell.json: ")) << name << ": " << out.error();
  }
  ::unsetenv("HOME");
  // The broken config is still in place, so getting this text instead of the parse error shows
  // that the missing home is noticed first.
  EXPECT_EQ(call("list_agents").error(), "HOME not set");
  EXPECT_EQ(call("get_tidewell_profile", {{"agentId", "main"}}).error(), "HOME not set");
}

TEST_F(AgentCommands, ProfileWithoutAgentIsMainsProfile) {
  // The list names only "work". Main needs no entry: it still resolves to the default workspace,
  // where SOUL.md is written next, while "nobody" is looked up in the list and fails.
  config(R"({"agents":{"list":[{"id":"work","workspace":"/w"}]}})");
  write_file(default_ws() / "SOUL.md", "soul");
  test::CallOutcome none = call("get_tidewell_profile");
  test::CallOutcome null_id = call("get_tidewell_profile", {{"agentId", nullptr}});
  test::CallOutcome main = call("get_tidewell_profile", {{"agentId", "main"}});
  ASSERT_TRUE(none.ok) << none.error();
  // Compared as text and not as parsed values, so the answers must also agree in key order.
  EXPECT_EQ(none.text, main.text);
  EXPECT_EQ(none.text, null_id.text);
  EXPECT_EQ(none.value["soul_md"], "soul");
  EXPECT_EQ(call("get_tidewell_profile", {{"agentId", "nobody"}}).error(),
            "Agent 'nobody' not found in agents.list");
}

TEST_F(AgentCommands, SaveDocumentChecksTheNameFirst) {
  // Wrong case, a path before the name, a trailing slash, a name that is not a profile document,
  // and nothing at all. The name has to match exactly; for "" the expected output simply ends
  // after "Unsupported filename: ".
  for (const char* bad : {"soul.md", "../SOUL.md", "x/SOUL.md", "SOUL.md/", "NOTES.md", ""}) {
    test::CallOutcome out =
        call("save_tidewell_profile_doc", {{"filename", bad}, {"content", "x"}});
    ASSERT_TRUE(out.ok);
    // The command label is the general "save profile doc", as a refused name is not put into a
    // "write ..." label.
    EXPECT_EQ(out.value,
              result("save profile doc", std::string("Unsupported filename: ") + bad, 1));
  }
  // A refused name must have no side effect, not even the creation of the workspace folder.
  EXPECT_FALSE(fs::exists(default_ws()));
  // A missing key is a rejection of the call itself, unlike the bad names above, which are
  // answered with exit_code 1.
  EXPECT_FALSE(call("save_tidewell_profile_doc", {{"filename", "SOUL.md"}}).ok);
}

TEST_F(AgentCommands, SaveDocumentCreatesTheWorkspaceAndReplacesTheFile) {
  // Neither "deep" nor "work" exists yet, so the first save has to create both levels, after
  // expanding "~" to the home folder.
  config(R"({"agents":{"list":[{"id":"work","workspace":"~/deep/work"}]}})");
  const fs::path work = sandbox().home() / "deep" / "work";
  test::CallOutcome out = call("save_tidewell_profile_doc",
                               {{"filename", "TOOLS.md"}, {"content", "old"}, {"agentId", "work"}});
  EXPECT_EQ(out.value, result("write TOOLS.md", "Saved " + (work / "TOOLS.md").string(), 0));
  out = call("save_tidewell_profile_doc",
             {{"filename", "TOOLS.md"}, {"content", "new"}, {"agentId", "work"}});
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_EQ(read_file(work / "TOOLS.md"), "new");

  // Without agentId the save goes to the default workspace, although "work" is the only agent
  // listed.
  out = call("save_tidewell_profile_doc", {{"filename", "SOUL.md"}, {"content", "s"}});
  EXPECT_EQ(out.value, result("write SOUL.md", "Saved " + (default_ws() / "SOUL.md").string(), 0));
}

TEST_F(AgentCommands, SaveDocumentFailuresAreAnswers) {
  config(
      R"({"agents":{"list":[{"id":"work","workspace":"~/blocked/ws"},{"id":"dir","workspace":"~/d"}]}})");
  // A plain file at ~/blocked makes it impossible to create ~/blocked/ws, and a folder named
  // AGENTS.md makes the later write fail although its workspace exists. The two obstacles reach
  // different steps of the save.
  write_file(sandbox().home() / "blocked", "a file where a folder should be");
  write_file(sandbox().home() / "d" / "AGENTS.md" / "inside", "a folder where the file should be");

  test::CallOutcome out = call("save_tidewell_profile_doc",
                               {{"filename", "SOUL.md"}, {"content", "x"}, {"agentId", "ghost"}});
  EXPECT_EQ(out.value,
            result("write SOUL.md",
                   "Could not resolve workspace path: Agent 'ghost' not found in agents.list", 1));
  out = call("save_tidewell_profile_doc",
             {{"filename", "SOUL.md"}, {"content", "x"}, {"agentId", "work"}});
  EXPECT_EQ(out.value["command"], "write SOUL.md");
  // Only the start is compared, since the rest is the system's own error text and differs between
  // platforms.
  EXPECT_TRUE(
      out.value["output"].get<std::string>().starts_with("Failed to create workspace dir: "))
      << out.value;
  out = call("save_tidewell_profile_doc",
             {{"filename", "AGENTS.md"}, {"content", "x"}, {"agentId", "dir"}});
  const std::string prefix =
      "Failed to write " + (sandbox().home() / "d" / "AGENTS.md").string() + ": ";
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(prefix)) << out.value;
  EXPECT_EQ(out.value["exit_code"], 1);

  // An empty default workspace is no folder: nothing lands in the current one.
  config(R"({"agents":{"defaults":{"workspace":""}}})");
  out = call("save_tidewell_profile_doc", {{"filename", "SOUL.md"}, {"content", "x"}});
  EXPECT_EQ(out.value["output"],
            "Could not resolve workspace path: The default workspace in agents.defaults.workspace is empty");
  // An empty path joined with "SOUL.md" is just the relative name, so the current folder is where
  // a stray write would land.
  EXPECT_FALSE(fs::exists("SOUL.md"));

  ::unsetenv("HOME");
  out = call("save_tidewell_profile_doc", {{"filename", "SOUL.md"}, {"content", "x"}});
  // The config still has the empty workspace, yet the HOME error is the one reported: home is
  // needed before the config can be read.
  EXPECT_EQ(out.value,
            result("write SOUL.md", "Could not resolve workspace path: HOME not set", 1));
}

// A workspace name with a NUL would reach the system cut short at it, another
// folder than the one written, and an empty one would be the program's current
// folder: every reader of a workspace refuses both, for the default workspace
// as for an agent's own, and writes nowhere.
TEST_F(AgentCommands, AWorkspaceWithANulOrEmptyIsRefusedByEveryReader) {
  // One config with the two texts it must produce: in_defaults for commands on the default
  // workspace, in_list for those on agent "work".
  struct Config {
    const char* text;
    std::string in_defaults, in_list;
  };
  const Config configs[] = {
      {R"({agents: {defaults: {workspace: "~/ws\u0000/elsewhere"},
                    list: [{id: "work", workspace: "~/w\u0000x"}]}})",
       "The default workspace has a NUL character in agents.defaults.workspace",
       "Agent 'work' has a workspace with a NUL character in agents.list"},
      {R"({agents: {defaults: {workspace: ""}, list: [{id: "work", workspace: ""}]}})",
       "The default workspace in agents.defaults.workspace is empty",
       "Agent 'work' has an empty workspace in agents.list"},
  };
  fs::create_directories(sandbox().home() / "ws");
  fs::create_directories(sandbox().home() / "w");
  fs::create_directories(default_ws());
  const json soul = {{"filename", "SOUL.md"}, {"content", "x"}};
  json soul_for_work = soul;
  soul_for_work["agentId"] = "work";
  for (const Config& given : configs) {
    config(given.text);
    const std::string& in_defaults = given.in_defaults;
    const std::string& in_list = given.in_list;
    struct Case {
      const char* command;
      json args;
      std::string refusal;  // the rejection, or the output of an exit-1 answer
    } cases[] = {
        {"list_agents", json::object(), in_defaults},
        {"get_tidewell_profile", json::object(), in_defaults},
        {"get_tidewell_profile", {{"agentId", "main"}}, in_defaults},
        {"get_tidewell_profile", {{"agentId", "work"}}, in_list},
        {"save_tidewell_profile_doc", soul, "Could not resolve workspace path: " + in_defaults},
        {"save_tidewell_profile_doc", soul_for_work, "Could not resolve workspace path: " + in_list},
        {"write_identity_md", identity_args("Ana"), "Could not resolve workspace path: " + in_defaults},
        {"get_memory_stats", json::object(), in_defaults},
    };
    for (const Case& c : cases) {
      test::CallOutcome out = call(c.command, c.args);
      ASSERT_TRUE(out.answered) << c.command;
      // The same refusal arrives in two forms: as the output of an exit-1 answer, where savers put
      // "Could not resolve workspace path: " before it, or as the bare error of a rejected call.
      if (out.ok) {
        EXPECT_EQ(out.value["exit_code"], 1) << c.command << " " << c.args;
        EXPECT_EQ(out.value["output"], c.refusal) << c.command << " " << c.args;
      } else {
        EXPECT_EQ(out.error(), c.refusal) << c.command << " " << c.args;
      }
    }
    // Checked after each config, so a stray file is blamed on the config that caused it. The
    // default folder is included to catch a silent fallback to it.
    for (const fs::path& dir : {sandbox().home() / "ws", sandbox().home() / "w", default_ws()})
      EXPECT_TRUE(fs::is_empty(dir)) << dir;
  }
}

// A document that is there but cannot be read was never shown to the user
// (the page offered to create it): every writer leaves it byte for byte and
// says why, and the profile tells it apart from a missing one.
TEST_F(AgentCommands, UnreadableDocumentsAreNeverReplaced) {
  // The byte E9 is an accented e in Latin-1, but in UTF-8 it must be followed by two continuation
  // bytes. Here a newline follows, so the text is invalid.
  const std::string latin1 = "# User\n\n**Name:** Ren\xe9\n";
  // One byte over the limit is the smallest size that is refused. The message below spells the
  // limit out as 10485760, so both change together.
  const std::string too_large(kMaxProfileDocumentBytes + 1, 'x');
  auto refused = [&](const char* file, const char* why) {
    return "Failed to write " + (default_ws() / file).string() +
           ": the existing file cannot be read (" + why + ") and was left unchanged";
  };
  const std::string not_utf8 = "stream did not contain valid UTF-8";
  const std::string larger = "file is larger than 10485760 bytes";
  // One unreadable document and one command that would write over it. bytes is a pointer, which
  // spares a copy of the large text and lets the loop tell the two reasons apart by address.
  struct Case {
    const char* file;  // the unreadable document
    const std::string* bytes;
    const char* command;
    json args;
    std::string output;
    const char* written;  // a document the command still writes, or nullptr
  } cases[] = {
      {"USER.md", &latin1, "save_tidewell_profile_doc", {{"filename", "USER.md"}, {"content", "new"}},
       refused("USER.md", not_utf8.c_str()), nullptr},
      {"SOUL.md", &too_large, "save_tidewell_profile_doc",
       {{"filename", "SOUL.md"}, {"content", "new"}, {"agentId", "main"}}, refused("SOUL.md", larger.c_str()),
       nullptr},
      {"IDENTITY.md", &latin1, "write_identity_md", identity_args("Ana"),
       refused("IDENTITY.md", not_utf8.c_str()), nullptr},
      {"USER.md", &latin1, "write_identity_md", identity_args("Ana"),
       "IDENTITY.md written but failed to write USER.md: the existing file cannot be read (" + not_utf8 +
           ") and was left unchanged",
       "IDENTITY.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " over " + c.file);
    // Starts again with the unreadable document alone, so each other file found afterwards was
    // written by this case's command.
    fs::remove_all(default_ws());
    write_file(default_ws() / c.file, *c.bytes);
    const std::string field = c.file == std::string("IDENTITY.md") ? "identity_md"
                              : c.file == std::string("SOUL.md")   ? "soul_md"
                                                                   : "user_md";
    test::CallOutcome profile = call("get_tidewell_profile");
    ASSERT_TRUE(profile.ok) << profile.error();
    // The field is null just as for a missing document; the "unreadable" entry under the same key
    // is what separates them.
    EXPECT_EQ(profile.value[field], nullptr);
    EXPECT_EQ(profile.value["unreadable"],
              json({{field, c.bytes == &latin1 ? not_utf8 : larger}}));

    json out = call(c.command, c.args).value;
    EXPECT_EQ(out["output"], c.output);
    EXPECT_EQ(out["exit_code"], 1);
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of text.
    EXPECT_TRUE(read_file(default_ws() / c.file) == *c.bytes);
    for (const char* other : {"IDENTITY.md", "USER.md", "SOUL.md"}) {
      if (other == std::string(c.file)) continue;
      // Only the last case expects another file: IDENTITY.md is written before USER.md is refused.
      // The null check has to come first, as a std::string cannot be built from nullptr.
      EXPECT_EQ(fs::exists(default_ws() / other), c.written != nullptr && other == std::string(c.written))
          << other;
    }
  }
  // Readable or missing documents add nothing to the profile's fields.
  fs::remove_all(default_ws());
  write_file(default_ws() / "USER.md", "# User\n");
  EXPECT_FALSE(call("get_tidewell_profile").value.contains("unreadable"));
}

TEST_F(AgentCommands, IdentityIsWrittenAndListedBack) {
  write_file(default_ws() / "USER.md", "my own notes");
  test::CallOutcome out = call("write_identity_md", identity_args(""));
  const fs::path identity = default_ws() / "IDENTITY.md";
  EXPECT_EQ(out.value, result("write IDENTITY.md", "Identity written to " + identity.string(), 0));
  EXPECT_EQ(read_file(identity),
            "# Identity\n\n**Name:** Moss\n**Nature:** a familiar\n**Vibe:** calm\n**Emoji:** 🌿\n");
  EXPECT_EQ(read_file(default_ws() / "USER.md"), "my own notes");  // empty userName: untouched

  // A blank user name is written, unlike an empty one. The notes had no final newline, so one is
  // added first; then "**Name:** " plus the blank gives the two spaces expected below.
  out = call("write_identity_md", identity_args(" ", "  "));
  EXPECT_EQ(out.value["exit_code"], 0);
  EXPECT_EQ(read_file(default_ws() / "USER.md"), "my own notes\n**Name:**  \n");  // a blank is a name
  test::CallOutcome list = call("list_agents");
  ASSERT_TRUE(list.ok) << list.error();
  // The bot name was written as two blanks, and reading it back gives null: a blank counts as a
  // name when writing USER.md but not when listing.
  EXPECT_EQ(list.value, json::parse(R"([{"id":"main","name":null,"emoji":"🌿","workspacePath":")" +
                                    default_ws().string() + R"("}])"));

  // The blank name line from the previous call is replaced, not followed by a second one.
  call("write_identity_md", identity_args("Ana"));
  EXPECT_EQ(read_file(default_ws() / "USER.md"), "my own notes\n**Name:** Ana\n");
  EXPECT_EQ(call("list_agents").value[0]["name"], "Moss");
}

// What the user or the agent wrote in either document stays; only the key
// lines change, in place and in the form they were written in.
TEST_F(AgentCommands, IdentityIsSetInTheDocumentsAsTheyAre) {
  struct Case {
    const char* identity;  // nullptr: no IDENTITY.md
    const char* user;      // nullptr: no USER.md
    const char* identity_after;
    const char* user_after;
  };
  // A key line that is found keeps its form: "Name: Kit" becomes "Name: Moss" and "- **Name**:
  // Kit" keeps its bullet and outer colon. Keys not found are appended at the end in the bold
  // form, and an empty file is treated like a missing one.
  const Case cases[] = {
      {nullptr, nullptr, "# Identity\n\n**Name:** Moss\n**Nature:** a familiar\n**Vibe:** calm\n**Emoji:** 🌿\n",
       "# User\n\n**Name:** Sam\n"},
      {"", "", "# Identity\n\n**Name:** Moss\n**Nature:** a familiar\n**Vibe:** calm\n**Emoji:** 🌿\n",
       "# User\n\n**Name:** Sam\n"},
      {"# Identity\n\n**Name:**\n**Nature:**\n**Vibe:**\n**Emoji:**\n", "# User\n\n## Preferences\n",
       "# Identity\n\n**Name:** Moss\n**Nature:** a familiar\n**Vibe:** calm\n**Emoji:** 🌿\n",
       "# User\n\n## Preferences\n**Name:** Sam\n"},
      {"Name: Kit\nLikes tea.\n", "name: Kit's human\nLives by the sea.\n",
       "Name: Moss\nLikes tea.\n**Nature:** a familiar\n**Vibe:** calm\n**Emoji:** 🌿\n", "name: Sam\nLives by the sea.\n"},
      {"# Kit\n\n- **Name**: Kit\n- **Avatar**: kit.png\n", nullptr,
       "# Kit\n\n- **Name**: Moss\n- **Avatar**: kit.png\n**Nature:** a familiar\n**Vibe:** calm\n**Emoji:** 🌿\n",
       "# User\n\n**Name:** Sam\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(default_ws());
    fs::create_directories(default_ws());
    if (c.identity) write_file(default_ws() / "IDENTITY.md", c.identity);
    if (c.user) write_file(default_ws() / "USER.md", c.user);
    EXPECT_EQ(call("write_identity_md", identity_args("Sam")).value["exit_code"], 0) << c.identity_after;
    EXPECT_EQ(read_file(default_ws() / "IDENTITY.md"), c.identity_after);
    EXPECT_EQ(read_file(default_ws() / "USER.md"), c.user_after);
    // Listing must understand each of these forms too, or a name written in place would be lost on
    // reading.
    EXPECT_EQ(call("list_agents").value[0]["name"], "Moss");
  }
}

TEST_F(AgentCommands, IdentityFailures) {
  // An empty userName counts as given, so the first key reported missing is botName.
  EXPECT_TRUE(call("write_identity_md", {{"userName", ""}})
                  .error()
                  .ends_with("command write_identity_md missing required key botName"));
  write_file(default_ws() / "USER.md" / "inside", "");
  test::CallOutcome out = call("write_identity_md", identity_args("Ana"));
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(
      "IDENTITY.md written but failed to write USER.md: "))
      << out.value;
  // The identity written first is kept when the USER.md step fails; the two writes are not undone
  // together.
  EXPECT_TRUE(fs::is_regular_file(default_ws() / "IDENTITY.md"));

  config("{bad");
  out = call("write_identity_md", identity_args("Ana"));
  EXPECT_TRUE(out.value["output"].get<std::string>().starts_with(
      "Could not resolve workspace path: Invalid tidewell.json: "));
  ::unsetenv("HOME");
  // Here the HOME error stands alone, without the "Could not resolve workspace path: " that the
  // config error above carries.
  EXPECT_EQ(call("write_identity_md", identity_args("Ana")).value,
            result("write IDENTITY.md", "HOME not set", 1));
}

}  // namespace
}  // namespace mossling
