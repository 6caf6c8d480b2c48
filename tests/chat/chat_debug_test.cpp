/*
 * Runs the chat debug commands against transcripts and indexes written into a sandboxed home, and
 * checks the record they return, the lines they log and the file they dump. A test first writes an
 * index that names a session, then that session's transcript as JSON lines, and only then makes
 * the call, since the command finds the transcript through the index. The session id choice and
 * the message count are also tested by calling their functions directly. The dump tests go one
 * step further and read the written file back, where two separately made counts must agree.
 */
#include "chat/chat_debug.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"
#include "support/peak_memory.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

// The dump throws on text that is not UTF-8, so lines with bad bytes are written below as plain
// strings instead of through this helper.
std::string message(const std::string& role, const json& content) {
  return json{{"type", "message"}, {"message", {{"role", role}, {"content", content}}}}.dump();
}

class ChatDebugTest : public AppTest {
 protected:
  fs::path state() { return sandbox().home() / ".tidewell"; }
  fs::path sessions() { return state() / "agents" / "main" / "sessions"; }
  void write_index(const json& index) { write_file(sessions() / "sessions.json", index.dump()); }
  // Each line gets a line feed, the last one too, so no test here covers a transcript whose last
  // line is unfinished.
  void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    write_file(path, text);
  }
};

TEST_F(ChatDebugTest, RecordOfTheMainSession) {
  // The index names a sessionFile, yet the record below expects s1.jsonl in the sessions folder:
  // the debug path is built from the id alone. The second entry shows that the main key wins over
  // others.
  write_index({{"agent:main:main", {{"sessionId", "s1"}, {"sessionFile", "/elsewhere.jsonl"}}},
               {"a", {{"sessionId", "other"}}}});
  // Four of these lines count: the two user texts, the image without text and the "agent" message.
  // The session header, the empty assistant text, the system role, the cut-off JSON and the bytes
  // that are not UTF-8 add nothing.
  write_lines(sessions() / "s1.jsonl",
              {R"({"type":"session","version":3})", message("user", "one"), message("user", "two"),
               message("assistant", json::array({{{"type", "image"}, {"data", "QUJD"}}})),
               message("assistant", ""), message("system", "not a chat message"),
               message("agent", "counted as the assistant's"), "{broken", "\xff\xfe"});
  CallOutcome out = call("get_tidewell_chat_debug");
  ASSERT_TRUE(out.ok) << out.error();
  const std::string s = sessions().string();
  // Doubled braces become single ones in the format call. The last piece needs its own raw string
  // delimiter because the error text holds a closing parenthesis followed by a quote, which would
  // end a plain raw string early.
  EXPECT_EQ(out.text,
            fmt::format(R"({{"state_dir":"{}","sessions_dir":"{}","sessions_path":"{}/sessions.json",)"
                        R"("sessions_exists":true,"session_key":"agent:main:main","session_id":"s1",)"
                        R"("transcript_path":"{}/s1.jsonl","transcript_exists":true,)"
                        R"("history_message_count":4,"config_base_url":"",)"
                        R"("config_responses_enabled":false,"gateway_reachable":null,)"
                        R"x("config_error":"Could not read config: No such file or directory (os error 2)"}})x",
                        state().string(), s, s, s));
  // The comparison covers the full list, so an additional log line with this prefix fails the
  // test. The unknown reachability that is null in the JSON is logged as None.
  EXPECT_EQ(log_messages_starting("get_tidewell_chat_debug:"),
            (std::vector<std::string>{
                "get_tidewell_chat_debug: entry",
                fmt::format("get_tidewell_chat_debug: state_dir={}, sessions_dir={}, "
                            "config_base_url=, config_responses_enabled=false, "
                            "gateway_reachable=None, history_message_count=4",
                            state().string(), s)}));
}

TEST_F(ChatDebugTest, SessionIdChoice) {
  struct Case {
    json index;
    std::string id;
  };
  // When the main key is present its entry decides alone: an id of 5 gives no id, even though "a"
  // has a good one. Without that key, the first usable id in key order is taken, so "a" beats "b"
  // although it is written second, and a number in "a" and a bare text in "b" lead on to "sc". The
  // NUL case passes a length of 3, as the string would otherwise end after "x".
  const Case cases[] = {
      {{{"b", {{"sessionId", "sb"}}}, {"a", {{"sessionId", "sa"}}}}, "sa"},
      {{{"agent:main:main", {{"sessionId", 5}}}, {"a", {{"sessionId", "sa"}}}}, ""},
      {{{"agent:main:main", "text"}, {"a", {{"sessionId", "sa"}}}}, ""},
      {{{"a", {{"sessionId", 1}}}, {"b", "x"}, {"c", {{"sessionId", "sc"}}}}, "sc"},
      {json::object(), ""},
      // An id is one file name in the sessions folder, or no id.
      {{{"agent:main:main", {{"sessionId", "../../elsewhere/x"}}}, {"a", {{"sessionId", "sa"}}}}, ""},
      {{{"a", {{"sessionId", "a/b"}}}, {"b", {{"sessionId", ".."}}}, {"c", {{"sessionId", "sc"}}}}, "sc"},
      {{{"a", {{"sessionId", std::string("x\0y", 3)}}}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_session_id(c.index), c.id) << c.index.dump();

  // An empty id names the file ".jsonl"; an index that does not parse gives no id.
  write_file(sessions() / "sessions.json", "{oops");
  CallOutcome out = call("get_tidewell_chat_debug");
  EXPECT_EQ(out.value["session_id"], "");
  // Existence is reported apart from parsing, so a broken index still counts as present.
  EXPECT_EQ(out.value["sessions_exists"], true);
  EXPECT_EQ(out.value["transcript_path"], (sessions() / ".jsonl").string());
  EXPECT_EQ(out.value["transcript_exists"], false);
}

// The count reads each line where it lies with a validating parser that builds
// no tree; for every kind of line it answers what the tree of the line says.
TEST_F(ChatDebugTest, CountAnswersAsTheTreeOfEachLine) {
  struct Case {
    std::string line;
    bool counted;
  };
  // Several cases fix which value wins. A role of 7 inside the message gives way to the outer
  // "user", and a content of 5 gives way to the text beside it. If that inner text is empty, the
  // outer "text" is not tried, so the line is not counted. Of two "content" keys the later one
  // holds, here the empty one.
  const Case cases[] = {
      {message("user", "hi"), true},
      {message("assistant", ""), false},
      {message("agent", json::array({"", {{"text", "x"}}})), true},
      {message("assistant", json::array({"", {{"text", ""}}})), false},
      {message("assistant", json::array({{{"type", "image_url"}, {"image_url", {{"url", "u"}}}}})), true},
      {message("assistant", json::array({{{"type", "image_url"}, {"image_url", "u"}}})), false},
      {message("user", json::array({{{"type", "image"}, {"source", {{"data", "d"}, {"media_type", "m"}}}}})),
       true},
      {message("user", json::array({{{"type", "image"}, {"source", {{"data", "d"}}}}})), false},
      {message("system", "x"), false},
      {R"({"type":"session","message":{"role":"user","content":"x"}})", false},
      {R"({"kind":"message","role":"user","text":"from the line"})", true},
      {R"({"type":5,"role":"user","text":"no message key"})", false},
      {R"({"message":"a text","role":"assistant"})", true},
      {R"({"message":["p",{"text":"q"}],"role":"user"})", true},
      {R"({"message":{"role":7,"content":"x"},"role":"user"})", true},
      {R"({"message":{"role":"user","content":5,"text":"t"}})", true},
      {R"({"message":{"role":"user","content":5,"text":""},"text":"outer"})", false},
      {R"({"message":{"role":"user","content":"a","content":""}})", false},
      {R"({"message":{"role":"user","content":"x","n":123456789012345678901234567890}})", true},
      {fmt::format("  {} \t", message("user", "padded")), true},
      {fmt::format("[{}]", message("user", "x")), false},
      {fmt::format("{},", message("user", "x")), false},
      {R"({"message":{"role":"user","content":"bad \q escape"}})", false},
      {"{\"message\":{\"role\":\"user\",\"content\":\"\xff\"}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path path = sessions() / "one.jsonl";
    write_lines(path, {c.line});
    // The file holds just this one line, so the count is 1 or 0. Both parse modes must give the
    // same answer, for broken lines as well.
    EXPECT_EQ(count_history_messages(path.string(), LineParse::whole_line), c.counted ? 1u : 0u);
    EXPECT_EQ(count_history_messages(path.string(), LineParse::partial), c.counted ? 1u : 0u);
  }
}

TEST_F(ChatDebugTest, GatewayReachability) {
  const std::uint16_t port = free_loopback_port();
  write_gateway_config(sandbox().home(), port,
                       json::parse(R"({"gateway":{"http":{"endpoints":{"responses":{"enabled":true}}}}})"));
  // Nothing listens on the port yet, so the result is false and not null: null is what the record
  // gives when no config could be read.
  CallOutcome down = call("get_tidewell_chat_debug");
  EXPECT_EQ(down.value["config_base_url"], fmt::format("http://127.0.0.1:{}", port));
  EXPECT_EQ(down.value["config_responses_enabled"], true);
  EXPECT_EQ(down.value["config_error"], nullptr);
  EXPECT_EQ(down.value["gateway_reachable"], false);
  {
    StandinGateway gateway(port);
    EXPECT_EQ(call("get_tidewell_chat_debug").value["gateway_reachable"], true);
  }
  {
    // A gateway that answers with status 503 counts as not reachable, just like one that is down.
    StandinGateway gateway(port, {{"TIDEWELL_FAKE_HEALTH_STATUS", "503"}});
    EXPECT_EQ(call("get_tidewell_chat_debug").value["gateway_reachable"], false);
  }
  // The longer prefix leaves out the "entry" lines, which gives one line for each of the three
  // calls.
  const std::vector<std::string> lines = log_messages_starting("get_tidewell_chat_debug: state_dir=");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("gateway_reachable=Some(false), history_message_count=0"));
  EXPECT_TRUE(lines[1].ends_with("gateway_reachable=Some(true), history_message_count=0"));
}

TEST_F(ChatDebugTest, WithoutHome) {
  ::unsetenv("HOME");
  // The record is still returned without a home, with the error placed in its fields, while the
  // dump has nowhere to write and fails as a whole.
  CallOutcome out = call("get_tidewell_chat_debug");
  EXPECT_EQ(out.text, R"({"state_dir":"error: HOME not set","sessions_dir":"error: HOME not set",)"
                      R"("sessions_path":"","sessions_exists":false,"session_key":"","session_id":"",)"
                      R"("transcript_path":"","transcript_exists":false,"history_message_count":0,)"
                      R"("config_base_url":"","config_responses_enabled":false,)"
                      R"("gateway_reachable":null,"config_error":"error: HOME not set"})");
  EXPECT_EQ(call("dump_tidewell_chat_debug").error(), "HOME not set");
}

TEST_F(ChatDebugTest, DumpWritesBothCountsPretty) {
  write_index({{"agent:main:main", {{"sessionId", "s1"}}}});
  write_lines(sessions() / "s1.jsonl", {message("user", "one"), message("assistant", "two")});
  CallOutcome out = call("dump_tidewell_chat_debug");
  ASSERT_TRUE(out.ok) << out.error();
  const fs::path file = state() / "mossling-debug.json";
  // The command answers with the path of the file it wrote, as a JSON string.
  EXPECT_EQ(out.value, file.string());
  const std::string text = read_file(file);
  EXPECT_TRUE(text.starts_with(fmt::format("{{\n  \"debug\": {{\n    \"state_dir\": \"{}\",\n",
                                           state().string())))
      << text;
  // The file ends at the closing brace with no line feed, and the second count comes after the
  // whole debug record.
  EXPECT_TRUE(text.ends_with("    \"config_error\": \"Could not read config: No such file or "
                             "directory (os error 2)\"\n  },\n  \"history_count_from_get\": 2\n}"))
      << text;
  EXPECT_EQ(json::parse(text)["debug"]["history_message_count"], 2);
}

// The dump counts the history as the history would answer it, without
// making it: a message of 30 MB is not read back, and a line too long for
// any reader counts as the message of its role in both counts.
TEST_F(ChatDebugTest, DumpCountsTheHistoryWithoutMakingIt) {
  write_index({{"agent:main:main", {{"sessionId", "s1"}}}});
  {
    // This text goes out of scope before the peak is measured. The assistant text is 30 MiB, under
    // the 64 MiB line limit, and the last line with its 70 MiB of content is over it, so both ways
    // of handling a long line are used.
    std::string text = message("user", "one") + "\n" + message("assistant", std::string(30 << 20, 'a')) + "\n";
    text += R"({"type":"message","message":{"role":"assistant","content":")";
    text.append(70 << 20, 'x');
    text += "\"}}\n";
    write_file(sessions() / "s1.jsonl", text);
  }
  PeakMemory peak;
  CallOutcome out = call("dump_tidewell_chat_debug");
  ASSERT_TRUE(out.ok) << out.error();
  // The bound of 24 MiB lies below the size of either long text, so holding even the smaller one
  // in memory would fail here.
  EXPECT_LT(peak.growth(), 24u << 20);
  const json dump = json::parse(read_file(state() / "mossling-debug.json"));
  // The three are the short user message, the 30 MiB one and the one beyond the limit.
  EXPECT_EQ(dump["debug"]["history_message_count"], 3);
  EXPECT_EQ(dump["history_count_from_get"], 3);
}

TEST_F(ChatDebugTest, DumpIntoAMissingStateDirectoryFails) {
  const fs::path missing = sandbox().root() / "no-state";
  ::setenv("TIDEWELL_STATE_DIR", missing.c_str(), 1);
  EXPECT_EQ(call("dump_tidewell_chat_debug").error(), "No such file or directory (os error 2)");
  // The dump must not create the state directory on its way to failing.
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace mossling::test
