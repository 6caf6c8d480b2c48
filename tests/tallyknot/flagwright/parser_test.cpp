/*
 * Checks how CommandParser turns a list of words into positionals, option values and flags, stored
 * under the labels of a CommandSignature. Two signatures cover the tables: one without a catch-all
 * for "--", one with. The first table holds inputs that parse and the second inputs that throw a
 * FlagwrightError, compared by value and by text. Further tests pin down which definition wins
 * when names collide, and that groups must be flattened before parsing.
 */
#include "flagwright/parser.hpp"

#include <gtest/gtest.h>

namespace flagwright {
namespace {

using Strategy = OptionParsingStrategy;
using Names = std::vector<FlagwrightName>;

// Shaped like a tool command: one-letter and long names, a multi-value option.
CommandSignature command_signature() {
  // The fields are arguments, options, flags and groups, in that order. No arguments are declared,
  // yet the tables below expect positionals: the parser collects them without checking them
  // against the signature.
  return {
      {},
      {OptionDefinition::make("list", Names{FlagwrightName::short_("l"), FlagwrightName::long_("list")}, std::nullopt,
                              Strategy::singleValue),
       OptionDefinition::make("due", Names{FlagwrightName::short_("d"), FlagwrightName::long_("due")}, std::nullopt,
                              Strategy::singleValue),
       OptionDefinition::make("tags", Names{FlagwrightName::long_("tags")}, std::nullopt, Strategy::upToNextOption)},
      {FlagDefinition::make("force", Names{FlagwrightName::short_("f"), FlagwrightName::long_("force")}, std::nullopt),
       FlagDefinition::make("dryRun", Names{FlagwrightName::short_("n"), FlagwrightName::long_("dry-run")}, std::nullopt),
       FlagDefinition::make("v", Names{FlagwrightName::short_("v")}, std::nullopt)},
      {},
  };
}

// Two `remaining` options: only the first one catches what follows "--".
CommandSignature catch_all_signature() {
  // Because exec is listed first, it receives the words after "--"; rest collects words only when
  // it is named itself.
  return {
      {},
      {OptionDefinition::make("exec", Names{FlagwrightName::long_("exec")}, std::nullopt, Strategy::remaining),
       OptionDefinition::make("rest", Names{FlagwrightName::long_("rest")}, std::nullopt, Strategy::remaining)},
      {FlagDefinition::make("v", Names{FlagwrightName::short_("v")}, std::nullopt)},
      {},
  };
}

// The signature is held as a function, so each case builds a fresh one when it runs. The expected
// value lists positionals, then option values by label, then flag labels.
struct ParseCase {
  const char* name;
  CommandSignature (*signature)();
  std::vector<std::string> arguments;
  ParsedValues expected;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, YieldsValues) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(CommandParser(c.signature()).parse(c.arguments), c.expected);
}

// An option that was named keeps its key even without values, so "--tags --force" gives an empty
// tags list, while a bare "--" leaves the exec key out. After "--exec", words that look like
// options are discarded: "a -v b -- c" stores a, b and c, and flag v stays unset. After "--" the
// same "-v" is stored as text. In the cluster "-nf", n adds dryRun and f adds nothing, since force
// is already recorded.
const ParseCase kParseCases[] = {
    {"Empty", command_signature, {}, {}},
    {"TerminatorAloneWithoutCatchAll", command_signature, {"--"}, {}},
    {"LoneDashAndEmptyTextArePositional", command_signature, {"-", ""}, {{"-", ""}, {}, {}}},
    {"RepeatedOptionAccumulatesInOrder", command_signature, {"--list", "Work", "x", "--list", "Home"},
     {{"x"}, {{"list", {"Work", "Home"}}}, {}}},
    {"ShortAndLongNameStoreUnderOneLabel", command_signature, {"-d", "today", "--due", "tomorrow"},
     {{}, {{"due", {"today", "tomorrow"}}}, {}}},
    {"SingleValueTakesADashFreeArgumentOnly", command_signature, {"--list", "-"}, {{}, {{"list", {"-"}}}, {}}},
    {"FlagRecordedOnceHoweverGiven", command_signature, {"--force", "-f", "-nf"}, {{}, {}, {"force", "dryRun"}}},
    {"LongFormOfAFlagIsALongName", command_signature, {"--dry-run", "--v"}, {{}, {}, {"dryRun", "v"}}},
    {"UpToNextOptionStopsAtAFlag", command_signature, {"--tags", "a", "b", "-v", "c"},
     {{"c"}, {{"tags", {"a", "b"}}}, {"v"}}},
    {"UpToNextOptionWithoutValuesKeepsAnEmptyKey", command_signature, {"--tags", "--force"},
     {{}, {{"tags", {}}}, {"force"}}},
    {"TerminatorWithoutCatchAllGivesPositionals", command_signature, {"x", "--", "-v", "--list"},
     {{"x", "-v", "--list"}, {}, {}}},
    {"RemainingSwallowsEverythingAfterIt", catch_all_signature, {"--exec", "a", "-v", "b", "--", "c"},
     {{}, {{"exec", {"a", "b", "c"}}}, {}}},
    {"RemainingOptionThatIsNotTheCatchAll", catch_all_signature, {"x", "--rest", "a", "--exec", "b"},
     {{"x"}, {{"rest", {"a", "b"}}}, {}}},
    {"TerminatorFeedsTheCatchAll", catch_all_signature, {"x", "--", "a", "b"},
     {{"x"}, {{"exec", {"a", "b"}}}, {}}},
    {"TerminatorFeedsDashedTextToTheCatchAll", catch_all_signature, {"x", "--", "-v"},
     {{"x"}, {{"exec", {"-v"}}}, {}}},
    {"TerminatorAloneLeavesTheCatchAllKeyOut", catch_all_signature, {"--"}, {}},
    {"RemainingWithNothingLeftKeepsAnEmptyKey", catch_all_signature, {"-v", "--exec"}, {{}, {{"exec", {}}}, {"v"}}},
};

// Names each test after its case, so a single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Parser, ParseTest, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both the error value and its text are given, because the value alone would not fix the wording
// users see.
struct FailureCase {
  const char* name;
  std::vector<std::string> arguments;
  FlagwrightError expected;
  const char* description;
};

class ParseFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailureTest, FailsWithTheError) {
  const FailureCase& c = GetParam();
  // FAIL reports and returns if nothing was thrown. An exception of another type is not caught
  // here, and the test framework reports it as a failure.
  try {
    CommandParser(command_signature()).parse(c.arguments);
    FAIL() << "parsed without error";
  } catch (const FlagwrightError& error) {
    EXPECT_EQ(error, c.expected);
    EXPECT_STREQ(error.what(), c.description);
  }
}

// A missing value is reported under the name as typed, without dashes: "-d" gives "d", not the
// label "due". An unknown single letter is reported with two dashes, but one inside a cluster with
// one. Clusters accept flags only, so "-ld" fails at l although "-l" alone is an option. "-12" is
// read as a cluster too and fails at its first character.
const FailureCase kFailureCases[] = {
    {"SingleValueAtTheEnd", {"--due"}, FlagwrightError::missingValue("due"), "Missing value for option due"},
    {"SingleValueBeforeAnotherOption", {"--due", "--list", "x"}, FlagwrightError::missingValue("due"),
     "Missing value for option due"},
    {"SingleValueBeforeAFlag", {"-d", "-f"}, FlagwrightError::missingValue("d"), "Missing value for option d"},
    {"SingleValueBeforeTheTerminator", {"--list", "--", "x"}, FlagwrightError::missingValue("list"),
     "Missing value for option list"},
    {"UnknownOneLetterGetsTwoDashes", {"-x"}, FlagwrightError::unknownOption("--x"), "Unknown option --x"},
    {"UnknownClusterLetterGetsOneDash", {"-xy"}, FlagwrightError::unknownOption("-x"), "Unknown option -x"},
    {"ClusterLetterNamingAnOption", {"-ld"}, FlagwrightError::unknownOption("-l"), "Unknown option -l"},
    {"NoNameEqualsValueForm", {"--list=Work"}, FlagwrightError::unknownOption("--list=Work"),
     "Unknown option --list=Work"},
    {"NoNegativeNumbers", {"-12"}, FlagwrightError::unknownOption("-1"), "Unknown option -1"},
    {"NoAbbreviations", {"--lis", "Work"}, FlagwrightError::unknownOption("--lis"), "Unknown option --lis"},
    {"NamesAreCaseSensitive", {"--Force"}, FlagwrightError::unknownOption("--Force"), "Unknown option --Force"},
};

INSTANTIATE_TEST_SUITE_P(Parser, ParseFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The parser looks names up by text alone, so "-n" and "--n" both reach the option defined last,
// and second collects 1 and 2. Flags follow the same rule, which makes "-x" record late.
TEST(ParserLookupTest, LaterDefinitionWinsForASharedName) {
  // Short and long names with one text are one key, whatever their kind.
  const CommandSignature signature{
      {},
      {OptionDefinition::make("first", Names{FlagwrightName::long_("n")}, std::nullopt, Strategy::singleValue),
       OptionDefinition::make("second", Names{FlagwrightName::aliasShort("n")}, std::nullopt, Strategy::singleValue)},
      {FlagDefinition::make("early", Names{FlagwrightName::short_("x")}, std::nullopt),
       FlagDefinition::make("late", Names{FlagwrightName::aliasLong("x")}, std::nullopt)},
      {},
  };
  const ParsedValues values = CommandParser(signature).parse({"-n", "1", "--n", "2", "-x"});
  EXPECT_EQ(values, (ParsedValues{{}, {{"second", {"1", "2"}}}, {"late"}}));
}

// Options are looked up before flags. "--same" therefore takes the next word as its value; had the
// flag won, v would have become a positional.
TEST(ParserLookupTest, AnOptionNameShadowsAFlagOfTheSameName) {
  const CommandSignature signature{
      {},
      {OptionDefinition::make("option", Names{FlagwrightName::long_("same")}, std::nullopt, Strategy::singleValue)},
      {FlagDefinition::make("flag", Names{FlagwrightName::long_("same")}, std::nullopt)},
      {},
  };
  EXPECT_EQ(CommandParser(signature).parse({"--same", "v"}), (ParsedValues{{}, {{"option", {"v"}}}, {}}));
}

// The same input fails on the nested signature and succeeds on the flattened one, so callers have
// to flatten before they build a parser.
TEST(ParserLookupTest, OptionGroupsAreNotConsulted) {
  CommandSignature group{{}, {}, {FlagDefinition::make("inner", Names{FlagwrightName::long_("inner")}, std::nullopt)}, {}};
  const CommandSignature signature{{}, {}, {}, {group}};
  EXPECT_THROW(CommandParser(signature).parse({"--inner"}), FlagwrightError);
  EXPECT_EQ(CommandParser(signature.flattened()).parse({"--inner"}), (ParsedValues{{}, {}, {"inner"}}));
}

// Covers error kinds that the failure table above does not produce. Equality depends on the kind
// as well as the content: the same "x" in two kinds is unequal, and so are two invalid values that
// differ only in the value.
TEST(FlagwrightErrorTest, UnraisedCasesStillDescribeThemselves) {
  EXPECT_STREQ(FlagwrightError::unexpectedArgument("extra").what(), "Unexpected argument: extra");
  EXPECT_STREQ(FlagwrightError::invalidValue("due", "soon").what(), "Invalid value 'soon' for option due");
  EXPECT_NE(FlagwrightError::invalidValue("due", "soon"), FlagwrightError::invalidValue("due", "later"));
  EXPECT_NE(FlagwrightError::unknownOption("x"), FlagwrightError::missingValue("x"));
}

}  // namespace
}  // namespace flagwright
