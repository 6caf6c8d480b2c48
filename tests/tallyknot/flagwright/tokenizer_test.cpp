/*
 * Runs the command-line tokenizer over a table of argument lists and compares the tokens it
 * returns with those written in the same row. One parameterized body serves all rows, and whole
 * vectors are compared, so a missing, extra or misplaced token fails its row.
 */
#include "flagwright/tokenizer.hpp"

#include <gtest/gtest.h>

namespace flagwright {
namespace {

// The name also ends the generated test's name, so googletest needs it unique and made of letters
// and digits, without blanks.
struct TokenizeCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<Token> expected;
};

class TokenizeTest : public testing::TestWithParam<TokenizeCase> {};

TEST_P(TokenizeTest, ClassifiesByDashes) {
  EXPECT_EQ(CommandLineTokenizer::tokenize(GetParam().arguments), GetParam().expected);
}

// One argument can give several tokens: "-nf" becomes the flags n and f, while "-l" becomes the
// single option l. Digits get no special treatment, so "-12" is two flags, not a number.
const TokenizeCase kTokenizeCases[] = {
    {"Empty", {}, {}},
    {"PlainWordsAndBlanks", {"Buy milk", "", "-"}, {Token::argument("Buy milk"), Token::argument(""), Token::argument("-")}},
    {"LongOptionKeepsEverythingAfterTheDashes",
     {"--due=today", "---x", "--"},
     {Token::option("due=today"), Token::option("-x"), Token::terminator()}},
    {"TerminatorMakesTheRestArguments",
     {"-v", "--", "--list", "-nf", "--"},
     {Token::option("v"), Token::terminator(), Token::argument("--list"), Token::argument("-nf"), Token::argument("--")}},
    {"OneCharacterAfterADashIsAnOption", {"-l", "-5"}, {Token::option("l"), Token::option("5")}},
    {"ClusterYieldsOneFlagPerCharacter", {"-nf", "-12"},
     {Token::flag("n"), Token::flag("f"), Token::flag("1"), Token::flag("2")}},
    // Characters are grapheme clusters, not bytes or code points.
    {"PrecomposedLetterIsOneCharacter", {"-\u00e9"}, {Token::option("\u00e9")}},
    {"DecomposedLetterIsOneCharacter", {"-e\u0301"}, {Token::option("e\u0301")}},
    {"EmojiWithModifierIsOneCharacter", {"-\U0001F44D\U0001F3FD"}, {Token::option("\U0001F44D\U0001F3FD")}},
    {"RegionalFlagIsOneCharacter", {"-\U0001F1E9\U0001F1EA"}, {Token::option("\U0001F1E9\U0001F1EA")}},
    {"ClusterOfCombinedLetters", {"-ab\u0301"}, {Token::flag("a"), Token::flag("b\u0301")}},
    {"CarriageReturnLineFeedIsOneCharacter", {"-\r\n"}, {Token::option("\r\n")}},
    // A dash with a combining mark is another character, not a dash.
    {"DashWithCombiningMarkIsAnArgument", {"-\u0301", "-\u0301x"}, {Token::argument("-\u0301"), Token::argument("-\u0301x")}},
    {"IllFormedUtf8IsSplitNotRejected", {"-\xff\xfe"}, {Token::flag("\xff"), Token::flag("\xfe")}},
};

// Without this name generator the cases would be reported by index instead of by name.
INSTANTIATE_TEST_SUITE_P(Tokenizer, TokenizeTest, testing::ValuesIn(kTokenizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flagwright
