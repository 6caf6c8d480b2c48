/*
 * Checks how the mailbox program's output becomes the thread list, a thread's history and the
 * result of a close. The fixture writes a program at the skill's path in the sandbox home:
 * program() prints fixed text and records its arguments, script() runs a given shell body. Tests
 * then call the app's commands and compare the answer and, where it matters, the recorded
 * arguments. Thread lists are checked by a table of outputs, the rest by tests of size, failure
 * and thread ids.
 */
#include "chat/mailbox.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "chat/chat_test_support.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kThread =
    R"({"id":"t1","from_agent":"main","to_agent":"helper","topic":"plans","session_key":"k",)"
    R"("status":"open","created_at":1,"updated_at":2})";
// The form expected back, kept apart from the program's own text even though the two are equal for
// this record.
constexpr const char* kThreadAnswer =
    R"({"id":"t1","from_agent":"main","to_agent":"helper","topic":"plans","session_key":"k",)"
    R"("status":"open","created_at":1,"updated_at":2})";

struct ThreadsCase {
  // Also the suffix of the generated test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::string output;
  std::string answer;
};

// The output must be one JSON array with nothing but blanks around it, and one bad record empties
// the whole list: in fraction_spoils_everything the first thread is valid and still lost. Times
// must be written as unsigned whole numbers, so 1.5, 1e2 and -1 fail while 18446744073709551615,
// the largest 64-bit value, passes. A record may also be an array of its eight values in order;
// seven are too few.
const ThreadsCase kThreadsCases[] = {
    {"valid_with_blank_lines", std::string("\n\n[") + kThread + "]\n\n",
     "[" + std::string(kThreadAnswer) + "]"},
    {"empty_list", "[]", "[]"},
    {"blank_output", " \n", "[]"},
    {"object_root", kThread, "[]"},
    {"log_line_first", std::string("loading...\n[") + kThread + "]", "[]"},
    {"trailing_text", std::string("[") + kThread + "] x", "[]"},
    {"trailing_comma_json5", std::string("[") + kThread + ",]", "[]"},
    {"fraction_spoils_everything",
     std::string("[") + kThread + R"(,{"id":"t2","from_agent":"a","to_agent":"b","session_key":"k",)"
         R"("status":"s","created_at":1.5,"updated_at":2}])",
     "[]"},
    {"exponent", R"([{"id":"t","from_agent":"a","to_agent":"b","session_key":"k","status":"s",)"
                 R"("created_at":1e2,"updated_at":2}])",
     "[]"},
    {"negative_time", R"([{"id":"t","from_agent":"a","to_agent":"b","session_key":"k","status":"s",)"
                      R"("created_at":-1,"updated_at":2}])",
     "[]"},
    {"missing_status", R"([{"id":"t","from_agent":"a","to_agent":"b","session_key":"k",)"
                       R"("created_at":1,"updated_at":2}])",
     "[]"},
    {"repeated_named_key", R"([{"id":"t","id":"u","from_agent":"a","to_agent":"b","session_key":"k",)"
                           R"("status":"s","created_at":1,"updated_at":2}])",
     "[]"},
    // Keys the record does not name may repeat, nested ones too; they are dropped.
    {"repeated_other_key_and_missing_topic",
     R"([{"x":1,"x":2,"meta":{"id":1,"id":2},"id":"t","from_agent":"a","to_agent":"b",)"
     R"("session_key":"k","status":"s","created_at":18446744073709551615,"updated_at":0}])",
     R"([{"id":"t","from_agent":"a","to_agent":"b","topic":null,"session_key":"k","status":"s",)"
     R"("created_at":18446744073709551615,"updated_at":0}])"},
    {"array_form_record", R"([["t","a","b",null,"k","s",3,4]])",
     R"([{"id":"t","from_agent":"a","to_agent":"b","topic":null,"session_key":"k","status":"s",)"
     R"("created_at":3,"updated_at":4}])"},
    {"array_form_too_short", R"([["t","a","b",null,"k","s",3]])", "[]"},
    {"topic_of_other_type", R"([{"id":"t","from_agent":"a","to_agent":"b","topic":5,)"
                            R"("session_key":"k","status":"s","created_at":1,"updated_at":2}])",
     "[]"},
};

class MailboxTest : public AppTest {
 protected:
  // The mailbox skill's program: records its arguments, prints `out`
  // (and a line on standard error, which must not show), exits `code`.
  void program(std::string_view out, int code = 0) {
    // The recorder is a separate program behind a small wrapper. Because the wrapper uses exec,
    // the recorder's exit code is the one the app sees, and "$@" passes each argument on intact,
    // even an empty one.
    const fs::path recorder = sandbox().write_recording_program("mailbox", out, code);
    write_file(sandbox().home() / ".tidewell" / "skills" / "mailbox" / "mailbox",
               "#!/bin/sh\necho 'warn: noise' >&2\nexec " + shell_quote(recorder.string()) +
                   " \"$@\"\n");
    fs::permissions(sandbox().home() / ".tidewell" / "skills" / "mailbox" / "mailbox",
                    fs::perms::owner_all);
  }
  std::vector<std::vector<std::string>> runs() { return sandbox().recorded_calls("mailbox"); }
  // The program as a shell script of our own.
  void script(const std::string& body) {
    // The same path as in program(), so whichever ran last is in force. A script records nothing
    // by itself, so runs() does not grow.
    const fs::path path = sandbox().home() / ".tidewell" / "skills" / "mailbox" / "mailbox";
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }
};

// `count` messages of about 1 KB, the array padded with blanks to `size`
// bytes when that is larger.
std::string messages_answer(std::size_t count, std::size_t size = 0) {
  // Each object is 1,025 bytes: 1,000 of text and 25 around it. With commas and brackets, n
  // messages take 1,026 n + 1 bytes, so 3 take 3,079.
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i)
    out += fmt::format(R"({}{{"role":"main","text":"{}"}})", i ? "," : "", std::string(1000, 'm'));
  out += "]";
  // Blanks after the closing bracket are valid JSON whitespace, so the size changes while the
  // number of messages stays the same.
  if (out.size() < size) out.append(size - out.size(), ' ');
  return out;
}

// Every size band of the program's answer: read whole up to the bound (far
// past the plain runners' 8 MiB), and past it an error that says so, never
// an empty list. The list and a thread's history share the one reading.
TEST_F(MailboxTest, AnswersOfEverySize) {
  // The 2 taken off is for the brackets. The first message has no comma, so the list always stays
  // below the bound and the padding fills the rest.
  const std::size_t fits = (kMaxMailboxAnswer - 2) / 1026;  // 1,026 bytes a message with its comma
  struct Case {
    const char* name;
    std::string answer;         // printed by the program, unless `line` prints
    std::string line;
    std::size_t messages = 0;   // answered
    // Sizes are in decimal megabytes and count the whole output, not just the part up to the
    // bound: the giant line is 24 bytes plus 200,000,000, shown as 200 MB.
    std::string error;          // else the rejection
  } cases[] = {
      {"empty", "", "", 0, ""},
      {"typical", messages_answer(3), "", 3, ""},
      {"9,000 messages of 1 KB", messages_answer(9000), "", 9000, ""},
      {"at the bound", messages_answer(fits, kMaxMailboxAnswer), "", fits, ""},
      {"one byte past it", messages_answer(fits, kMaxMailboxAnswer + 1), "", 0,
       "The mailbox answer is too large to show (67 MB)"},
      {"one giant line", "", R"(printf '[{"role":"main","text":"'; head -c 200000000 /dev/zero | tr '\0' m)", 0,
       "The mailbox answer is too large to show (200 MB)"},
  };
  const fs::path answer = sandbox().root() / "answer.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(answer, c.answer);
    // A ready answer is served from a file, which keeps megabytes of text out of the script
    // itself.
    script(c.line.empty() ? "exec cat " + shell_quote(answer.string()) : c.line);
    CallOutcome history = call("get_mailbox_thread_history", {{"threadId", "t1"}});
    if (c.error.empty()) {
      ASSERT_TRUE(history.ok) << history.error();
      EXPECT_EQ(history.value.size(), c.messages);
    } else {
      EXPECT_FALSE(history.ok);
      EXPECT_EQ(history.error(), c.error);
      // The script ignores its arguments, so the list command meets the same oversized output.
      CallOutcome threads = call("list_mailbox_threads");
      EXPECT_FALSE(threads.ok);
      EXPECT_EQ(threads.error(), c.error);
    }
  }
}

class MailboxThreads : public MailboxTest, public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(MailboxThreads, Table) {
  program(GetParam().output);
  CallOutcome out = call("list_mailbox_threads");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.text, GetParam().answer);
  // Exactly one run, whatever the output was: an unusable answer is not asked for again.
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{"threads", "--json"}}));
}

INSTANTIATE_TEST_SUITE_P(Output, MailboxThreads, ::testing::ValuesIn(kThreadsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailboxTest, FailingOrMissingProgramGivesNothing) {
  // No program has been written yet, so these two calls cover the missing one.
  EXPECT_EQ(call("list_mailbox_threads").text, "[]");
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "t1"}}).text, "false");
  // The list printed here is valid; exit status 2 alone makes it count as nothing.
  program(std::string("[") + kThread + "]", 2);
  EXPECT_EQ(call("list_mailbox_threads").text, "[]");
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "t1"}}).text, "false");
}

TEST_F(MailboxTest, HistoryAndCloseOfOneThread) {
  // The second message is in array form, role then text, and the unnamed key "at" is dropped from
  // the first.
  program(R"([{"role":"main","text":"hi","at":1},["helper","ho"]])");
  EXPECT_EQ(call("get_mailbox_thread_history", {{"threadId", "t-1_x"}}).text,
            R"([{"role":"main","text":"hi"},{"role":"helper","text":"ho"}])");
  program("Error: no such thread\n", 0);
  // The exit status alone decides.
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "t-1_x"}}).text, "true");
  // The record carries on when program() replaces the script, so both runs show up in order.
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{
                        {"history", "--thread", "t-1_x", "--json"}, {"close", "--thread", "t-1_x"}}));
}

TEST_F(MailboxTest, ThreadIdRule) {
  program("[]");
  // A dash is refused only at the start, where the id could pass for an option; t-1_x above is
  // accepted. A refused id gives the same answers as a failing program, so only the empty record
  // below proves that nothing was started.
  for (const char* bad : {"a b", "a'b", "a;b", "a/b", "a\"b", "-x", "--json", "a$b"}) {
    EXPECT_EQ(call("get_mailbox_thread_history", {{"threadId", bad}}).text, "[]") << bad;
    EXPECT_EQ(call("close_mailbox_thread", {{"threadId", bad}}).text, "false") << bad;
  }
  EXPECT_TRUE(runs().empty());
  // Any script's letters and digits, and the empty id, run as given.
  for (const char* good : {"Ωμέγα", "線程_7", "нить-٣", ""}) {
    call("get_mailbox_thread_history", {{"threadId", good}});
    // Only the arguments matter here. The empty id must arrive as an argument of its own, or
    // --json would take its place as the thread.
    EXPECT_EQ(runs().back(), (std::vector<std::string>{"history", "--thread", good, "--json"}));
  }
  call("close_mailbox_thread", {{"threadId", ""}});
  EXPECT_EQ(runs().back(), (std::vector<std::string>{"close", "--thread", ""}));
}

}  // namespace
}  // namespace mossling::test
