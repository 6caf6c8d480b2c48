/*
 * Follows a command's outcome from record to JSON to the answer the page gets, then checks the
 * quoting that puts text into a shell command. Serialising can itself fail, so a successful
 * outcome may still end as a rejection. The quoting is checked twice, as text and by running it
 * through a real shell.
 */
#include "app/command_result.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/shell_runner.hpp"
#include "support/app_test.hpp"

namespace mossling {
namespace {

using test::AppTest;

// In the raw string, \n and \t are JSON escapes of two characters each, while é must stay
// unescaped.
TEST(CommandResult, SerialisesCompactInFieldOrder) {
  CommandResult r{"echo \"hi\"\n", "tab\there é", -3};
  EXPECT_EQ(serialize_command_result(r).value(),
            R"({"command":"echo \"hi\"\n","output":"tab\there é","exit_code":-3})");
}

// The byte 0xFF never occurs in UTF-8; it must give an error, not a replacement character.
TEST(CommandResult, InvalidUtf8IsASerialisationError) {
  EXPECT_FALSE(serialize_command_result({"bad \xff", "", 0}).ok());
}

// What the page receives for each kind of outcome.
TEST(CommandResult, RespondAnswersRecordsRejectsErrorsUnchanged) {
  struct Case {
    Result<CommandResult> outcome;
    bool ok;
    std::string text;
  } cases[] = {
      {CommandResult{"x", "boom", 1}, true, R"({"command":"x","output":"boom","exit_code":1})"},
      {Err("HOME not set"), false, "HOME not set"},
      {CommandResult{"\xc3", "", 0}, false, ""},  // the serialiser's message
  };
  for (Case& c : cases) {
    // Collecting the answers in a list shows that the responder is called exactly once.
    std::vector<Answer> answers;
    Responder responder([&](Answer a) { answers.push_back(std::move(a)); });
    respond_command_result(responder, c.outcome);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    // A row with no text accepts any message, as long as there is one.
    if (!c.text.empty()) EXPECT_EQ(answers[0].text, c.text);
    else EXPECT_FALSE(answers[0].text.empty());
  }
}

TEST(CommandResult, ValueForHandlersKeepsTheErrorText) {
  EXPECT_EQ(command_result_value(Err("Unknown provider: x")).error(), "Unknown provider: x");
  EXPECT_EQ(command_result_value(CommandResult{"a", "b", 0}).value().dump(),
            R"({"command":"a","output":"b","exit_code":0})");
}

// The replacement itself contains the quote character, so inserted text must not be scanned again.
TEST(ReplaceText, ReplacesEveryOccurrenceOfOneCharacter) {
  EXPECT_EQ(replace_text("a'b''c", '\'', "'\\''"), "a'\\''b'\\'''\\''c");
  EXPECT_EQ(replace_text("", '\'', "x"), "");
  EXPECT_EQ(replace_text("abc", 'z', "x"), "abc");
}

class SingleQuote : public AppTest {};

// The quoted word must reach the program as exactly the text it was made of.
TEST_F(SingleQuote, RoundTripsThroughTheLoginShell) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"'''", "''\\'''\\'''\\'''"},
      {"$HOME `id` \"x\" \\n *", "'$HOME `id` \"x\" \\n *'"},
  };
  for (const Case& c : cases) {
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    EXPECT_EQ(single_quote(c.text), c.quoted);
    // printf '%s' adds no newline and takes the word as data, so the output can be compared
    // exactly.
    CommandResult r = run_shell_sync("printf '%s' " + single_quote(c.text));
    EXPECT_EQ(r.output, c.text);
    EXPECT_EQ(r.exit_code, 0);
  }
}

}  // namespace
}  // namespace mossling
