// The yes/no question: the exact prompt and every kind of answer.

#include "cli/console.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tallyknot {
namespace {

// Feeds Console::confirm from string streams, checking the answer it returns, the prompt it writes
// and how much input it consumes.
struct Answer {
  const char* input;
  bool defaultValue;
  bool expected;
};

TEST(ConsoleConfirm, ReadsOneAnswer) {
  // Blanks, a carriage return and case are ignored around y, yes, n and no. Anything else, an
  // empty line or the end of input gives the default, and the question is not repeated: "maybe"
  // settles it although "y" follows.
  const Answer answers[] = {
      {"y\n", false, true},        {"Y\n", false, true},
      {"yes\n", false, true},      {"YES\n", false, true},
      {"  yes \t\n", false, true}, {"n\n", true, false},
      {"NO\n", true, false},       {"No\r\n", true, false},
      {"yep\n", false, false},     {"yep\n", true, true},
      {"\n", false, false},        {"   \n", true, true},
      {"", false, false},          {"", true, true},
      {"y", false, true},          {"maybe\ny\n", false, false},
  };
  for (const Answer& answer : answers) {
    std::istringstream in{answer.input};
    std::ostringstream out;
    EXPECT_EQ(Console::confirm("Go?", answer.defaultValue, in, out), answer.expected)
        << '"' << answer.input << "\" default " << answer.defaultValue;
  }
}

TEST(ConsoleConfirm, PromptShowsTheDefaultAndWaitsOnTheSameLine) {
  std::istringstream in{"y\n"};
  std::ostringstream out;
  Console::confirm("Delete 3 reminder(s)?", false, in, out);
  EXPECT_EQ(out.str(), "Delete 3 reminder(s)? [y/N] ");
  out.str("");
  // The input is used up by now, so this call falls back to its default; just the prompt matters.
  Console::confirm("Keep?", true, in, out);
  EXPECT_EQ(out.str(), "Keep? [Y/n] ");
}

TEST(ConsoleConfirm, ReadsOnlyOneLine) {
  std::istringstream in{"n\nrest\n"};
  std::ostringstream out;
  Console::confirm("Go?", false, in, out);
  std::string rest;
  // What follows the first line must remain for the next reader of the same stream.
  std::getline(in, rest);
  EXPECT_EQ(rest, "rest");
}

}  // namespace
}  // namespace tallyknot
