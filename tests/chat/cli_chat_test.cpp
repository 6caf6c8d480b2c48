#include "chat/cli_chat.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "chat/chat_test_support.hpp"
#include "support/scoped_timing.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

TEST(CliChatCommandLine, QuotesWithTheDoubleQuoteForm) {
  EXPECT_EQ(cli_chat_command_line("hello", std::nullopt), "printf '%s\\n' 'hello' | tidewell 2>&1");
  // A single quote cannot stand inside single quotes, so each one closes the string, adds a
  // double-quoted quote and opens it again: k'1 becomes 'k'"'"'1'.
  EXPECT_EQ(cli_chat_command_line("it's", std::string("k'1")),
            "printf '%s\\n' 'it'\"'\"'s' | tidewell --session 'k'\"'\"'1' 2>&1");
  // A key that is present but empty still gives the option, with '' as its value; only nullopt
  // leaves it out.
  EXPECT_EQ(cli_chat_command_line("", std::string()), "printf '%s\\n' '' | tidewell --session '' 2>&1");
}

class CliChatTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fs::create_symlink(TIDEWELL_BIN, sandbox().bin() / "tidewell");
    // Set before any call, so that the programs started later inherit it. setenv copies the text.
    record_ = sandbox().tmp() / "record.jsonl";
    ::setenv("TIDEWELL_FAKE_RECORD", record_.c_str(), 1);
  }

  // The chat runs of the stand-in, oldest first.
  std::vector<json> recorded_chats() {
    std::vector<json> out;
    // If nothing was recorded the file is missing, the loop does not run and the list is empty.
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line);
      // Entries without a text stdin are skipped, so they cannot shift the positions by which
      // tests pair runs with their cases.
      if (entry.contains("stdin") && entry["stdin"].is_string()) out.push_back(entry);
    }
    return out;
  }

  fs::path record_;
};

// Whatever the message holds reaches the program's standard input unchanged,
// followed by one line feed; the shell expands nothing in it.
TEST_F(CliChatTest, MessageReachesTheProgramUnchanged) {
  // Quotes, printf directives, line feeds, shell expansions and the empty text. The message is an
  // argument of printf and not its format, so %s and \n in it stay as typed.
  const std::string messages[] = {
      "it's a 'quoted' \"test\"",
      "100%s done %d \\ back\\slash \\n not a newline",
      "two\nlines\n",
      "$(echo injected) `id` $HOME ; rm -rf nothing",
      "",
  };
  for (const std::string& message : messages) {
    CallOutcome out = call("chat_with_tidewell", {{"message", message}});
    ASSERT_TRUE(out.ok) << out.error();
    EXPECT_EQ(out.value["command"], cli_chat_command_line(message, std::nullopt));
    EXPECT_EQ(out.value["exit_code"], 0);
    EXPECT_EQ(out.value["output"], "You said: " + message + "\n");
  }
  std::vector<json> runs = recorded_chats();
  // Must hold before the loop, which uses the run's position as an index into messages.
  ASSERT_EQ(runs.size(), std::size(messages));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]["stdin"], messages[i] + "\n");
    EXPECT_EQ(runs[i]["argv"], json::array());
  }
}

TEST_F(CliChatTest, SessionOptionOnlyWhenAKeyIsGiven) {
  struct Case {
    json args;
    // A braced pair of strings becomes a JSON array here, not an object.
    json argv;
  } cases[] = {
      {{{"message", "m"}, {"sessionKey", nullptr}}, json::array()},
      {{{"message", "m"}, {"sessionKey", ""}}, {"--session", ""}},
      {{{"message", "m"}, {"sessionKey", "agent:main:it's"}}, {"--session", "agent:main:it's"}},
  };
  for (const Case& c : cases) ASSERT_TRUE(call("chat_with_tidewell", c.args).ok);
  std::vector<json> runs = recorded_chats();
  ASSERT_EQ(runs.size(), std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]["argv"], cases[i].argv);
}

TEST_F(CliChatTest, ProgramFailureIsInTheResultNotAnError) {
  ::setenv("TIDEWELL_FAKE_FAIL", "model offline", 1);
  ::setenv("TIDEWELL_FAKE_FAIL_AFTER_DELTAS", "0", 1);
  CallOutcome out = call("chat_with_tidewell", {{"message", "m"}});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value["exit_code"], 1);
  EXPECT_NE(out.value["output"].get<std::string>().find("Error: model offline"), std::string::npos);
}

// The page waits for this answer with the chat busy: a program that never
// answers is stopped, group and all, and one that never stops writing gives
// its reply cut, both said in the answer.
TEST_F(CliChatTest, AProgramThatNeverEndsOrNeverStopsWritingIsBounded) {
  using namespace std::chrono_literals;
  // The first case's expected text, "within 2 s", is this limit of 2000 ms.
  ScopedTiming limit(&Timing::cli_chat_limit, std::chrono::milliseconds(2000));
  const fs::path pid_file = sandbox().tmp() / "sleeper.pid";
  struct Case {
    const char* what;
    // Body of the shell script installed as tidewell for this case.
    std::string program;
    std::function<void(const json&)> check;
  } cases[] = {
      {"never answers",
       "cat >/dev/null\necho thinking\nsleep 300 &\necho $! > " + shell_quote(pid_file.string()) + "\nwait\n",
       [&](const json& answer) {
         EXPECT_EQ(answer["exit_code"], 1);
         // What was printed before the stop is kept, and the notice follows it.
         EXPECT_EQ(answer["output"], "thinking\nTidewell did not answer within 2 s and was stopped.");
         std::ifstream in(pid_file);
         pid_t sleeper = 0;
         in >> sleeper;
         // Guards the loop below: with a pid of 0, kill would address the test's own process group
         // and succeed each time.
         ASSERT_GT(sleeper, 0);
         // The program's own children are stopped with it.
         bool gone = false;
         // Signal 0 only asks whether the process exists. It may linger for a moment until it is
         // reaped, hence up to 200 tries 10 ms apart, about 2 s.
         for (int i = 0; i < 200 && !gone; ++i) {
           gone = ::kill(sleeper, 0) != 0;
           if (!gone) std::this_thread::sleep_for(10ms);
         }
         EXPECT_TRUE(gone);
       }},
      {"writes exactly the most kept", "cat >/dev/null\nhead -c 8388608 /dev/zero | tr '\\0' x\n",
       [](const json& answer) {
         EXPECT_EQ(answer["exit_code"], 0);
         // Exactly 8 MiB, 8,388,608 bytes, comes back whole and without the cut notice.
         EXPECT_EQ(answer["output"], std::string(8u * 1024 * 1024, 'x'));
       }},
      {"never stops writing", "cat >/dev/null\nexec yes 0123456789abcdef\n",
       [](const json& answer) {
         const std::string output = answer["output"];
         EXPECT_TRUE(output.ends_with("\n\u2026 (output cut at 8 MiB)")) << output.substr(output.size() - 80);
         // The notice itself takes 26 bytes in UTF-8, within the 64 allowed on top of the text.
         EXPECT_LE(output.size(), 8u * 1024 * 1024 + 64);
         EXPECT_GE(output.size(), 8u * 1024 * 1024);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sandbox().bin() / "tidewell");
    sandbox().write_program("tidewell", c.program);
    CallOutcome out = call("chat_with_tidewell", {{"message", "m"}});
    ASSERT_TRUE(out.ok) << out.error();
    c.check(out.value);
  }
}

TEST_F(CliChatTest, ChatConfigAnswersTheConnectionSettings) {
  write_gateway_config(sandbox().home(), 18123,
                       {{"gateway", {{"auth", {{"token", "tok-1"}}},
                                     {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}}});
  CallOutcome out = call("get_tidewell_chat_config");
  ASSERT_TRUE(out.ok) << out.error();
  // Compared as text, which pins the order of the keys as well.
  EXPECT_EQ(out.text, R"({"base_url":"http://127.0.0.1:18123","token":"tok-1","responses_enabled":true})");

  // Without the extra settings the token is null and responses count as disabled.
  write_gateway_config(sandbox().home(), 18124);
  EXPECT_EQ(call("get_tidewell_chat_config").text,
            R"({"base_url":"http://127.0.0.1:18124","token":null,"responses_enabled":false})");

  fs::remove(sandbox().home() / ".tidewell" / "tidewell.json");
  CallOutcome missing = call("get_tidewell_chat_config");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.error().starts_with("Could not read config: ")) << missing.error();
}

}  // namespace
}  // namespace mossling::test
