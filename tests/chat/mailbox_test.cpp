#include "chat/mailbox.hpp"

#include <gtest/gtest.h>

#include "chat/chat_test_support.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kThread =
    R"({"id":"t1","from_agent":"main","to_agent":"helper","topic":"plans","session_key":"k",)"
    R"("status":"open","created_at":1,"updated_at":2})";
constexpr const char* kThreadAnswer =
    R"({"id":"t1","from_agent":"main","to_agent":"helper","topic":"plans","session_key":"k",)"
    R"("status":"open","created_at":1,"updated_at":2})";

struct ThreadsCase {
  const char* name;
  std::string output;
  std::string answer;
};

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
    const fs::path recorder = sandbox().write_recording_program("mailbox", out, code);
    write_file(sandbox().home() / ".tidewell" / "skills" / "mailbox" / "mailbox",
               "#!/bin/sh\necho 'warn: noise' >&2\nexec " + shell_quote(recorder.string()) +
                   " \"$@\"\n");
    fs::permissions(sandbox().home() / ".tidewell" / "skills" / "mailbox" / "mailbox",
                    fs::perms::owner_all);
  }
  std::vector<std::vector<std::string>> runs() { return sandbox().recorded_calls("mailbox"); }
};

class MailboxThreads : public MailboxTest, public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(MailboxThreads, Table) {
  program(GetParam().output);
  CallOutcome out = call("list_mailbox_threads");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_EQ(out.text, GetParam().answer);
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{"threads", "--json"}}));
}

INSTANTIATE_TEST_SUITE_P(Output, MailboxThreads, ::testing::ValuesIn(kThreadsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailboxTest, FailingOrMissingProgramGivesNothing) {
  EXPECT_EQ(call("list_mailbox_threads").text, "[]");
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "t1"}}).text, "false");
  program(std::string("[") + kThread + "]", 2);
  EXPECT_EQ(call("list_mailbox_threads").text, "[]");
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "t1"}}).text, "false");
}

TEST_F(MailboxTest, HistoryAndCloseOfOneThread) {
  program(R"([{"role":"main","text":"hi","at":1},["helper","ho"]])");
  EXPECT_EQ(call("get_mailbox_thread_history", {{"threadId", "t-1_x"}}).text,
            R"([{"role":"main","text":"hi"},{"role":"helper","text":"ho"}])");
  program("Error: no such thread\n", 0);
  // The exit status alone decides.
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "t-1_x"}}).text, "true");
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{
                        {"history", "--thread", "t-1_x", "--json"}, {"close", "--thread", "t-1_x"}}));
}

TEST_F(MailboxTest, ThreadIdRule) {
  program("[]");
  for (const char* bad : {"a b", "a'b", "a;b", "a/b", "a\"b", "-x", "--json", "a$b"}) {
    EXPECT_EQ(call("get_mailbox_thread_history", {{"threadId", bad}}).text, "[]") << bad;
    EXPECT_EQ(call("close_mailbox_thread", {{"threadId", bad}}).text, "false") << bad;
  }
  EXPECT_TRUE(runs().empty());
  // Any script's letters and digits, and the empty id, run as given.
  for (const char* good : {"Ωμέγα", "線程_7", "нить-٣", ""}) {
    call("get_mailbox_thread_history", {{"threadId", good}});
    EXPECT_EQ(runs().back(), (std::vector<std::string>{"history", "--thread", good, "--json"}));
  }
  call("close_mailbox_thread", {{"threadId", ""}});
  EXPECT_EQ(runs().back(), (std::vector<std::string>{"close", "--thread", ""}));
}

}  // namespace
}  // namespace mossling::test
