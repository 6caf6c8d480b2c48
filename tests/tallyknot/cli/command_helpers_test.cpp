// Option lookup, priority words and due dates as the commands read them.

#include "cli/command_helpers.hpp"

#include <gtest/gtest.h>

#include "cli_test_support.hpp"
#include "tallybase/tallybase_error.hpp"

namespace tallyknot::testing {
namespace {

using tallybase::ReminderPriority;
using tallybase::TallybaseError;

// Checks how parsed command-line values turn into what the commands use: the last of repeated
// option values, error texts for missing or invalid input, a priority, a due date. Failures travel
// as exceptions, so the bad-input tests catch the error and compare its content.
TEST(OptionLookup, LastValueWinsAndEmptyListIsNone) {
  flagwright::ParsedValues values;
  values.options["list"] = {"A", "B"};
  // An option present with no values must read like an absent one, as there is no last element to
  // take.
  values.options["rest"] = {};
  EXPECT_EQ(option(values, "list"), "B");
  EXPECT_EQ(option(values, "rest"), std::nullopt);
  EXPECT_EQ(option(values, "absent"), std::nullopt);
}

TEST(ParsedValuesErrorText, NamesTheMissingPiece) {
  EXPECT_STREQ(ParsedValuesError::missingArgument("ids").what(), "Missing required argument: ids");
  EXPECT_STREQ(ParsedValuesError::missingOption("list").what(), "Missing required option: --list");
  EXPECT_STREQ(ParsedValuesError::invalidOption("due").what(), "Invalid value for option: --due");
}

TEST(ParsePriority, AcceptsTheWordsInAnyCaseButNoBlanks) {
  const std::pair<const char*, ReminderPriority> accepted[] = {
      {"none", ReminderPriority::none},     {"low", ReminderPriority::low},
      {"Medium", ReminderPriority::medium}, {"MED", ReminderPriority::medium},
      {"High", ReminderPriority::high},
  };
  for (const auto& [text, priority] : accepted) {
    EXPECT_EQ(CommandHelpers::parsePriority(text), priority) << text;
  }
  // Priority words are not trimmed: " high" fails although "High" passes, and neither a shortened
  // word nor a digit will do.
  for (const char* text : {" high", "hi", "", "1"}) {
    try {
      CommandHelpers::parsePriority(text);
      // Without this line a call that returned normally would let the test pass.
      ADD_FAILURE() << "accepted \"" << text << '"';
    } catch (const TallybaseError& error) {
      EXPECT_EQ(error.description(),
                std::string{"Invalid priority: \""} + text + "\" (use none|low|medium|high)");
    }
  }
}

TEST(ParseDueDate, FailsWithTheTextAsTyped) {
  const tallybase::Calendar calendar{1};
  // Matching ignores outer blanks and case, so with the fixed clock on January 4 this gives the
  // 5th; the error below still keeps the blanks.
  EXPECT_EQ(CommandHelpers::parseDueDate(" Tomorrow ", fixedNow(), calendar), utc(2026, 1, 5));
  try {
    CommandHelpers::parseDueDate(" next week ", fixedNow(), calendar);
    ADD_FAILURE() << "accepted";
  } catch (const TallybaseError& error) {
    EXPECT_EQ(error, TallybaseError::invalidDate(" next week "));
  }
}

}  // namespace
}  // namespace tallyknot::testing
