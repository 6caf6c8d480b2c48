/*
 * Checks the plain data that describes a command: names, arguments, options, flags and nested
 * option groups. The tests build signatures by hand, transform them with flattened or
 * withStandardRuntimeFlags, and compare the results by label or as whole values. Both
 * transformations are called on one signature and return another, so the originals remain usable
 * for comparison. Order matters throughout, because the expected lists are compared element by
 * element.
 */
#include "flagwright/command_model.hpp"

#include <gtest/gtest.h>

namespace flagwright {
namespace {

// Reduces definitions to their labels, in order, so that a failed comparison prints a short list
// of words.
std::vector<std::string> labels_of(const std::vector<OptionDefinition>& options) {
  std::vector<std::string> labels;
  for (const auto& option : options) labels.push_back(option.label);
  return labels;
}

std::vector<std::string> labels_of(const std::vector<FlagDefinition>& flags) {
  std::vector<std::string> labels;
  for (const auto& flag : flags) labels.push_back(flag.label);
  return labels;
}

// Uses the label as the long name too, which is enough for tests that only look at position.
OptionDefinition option(const std::string& label) {
  return OptionDefinition::make(label, {FlagwrightName::long_(label)}, std::nullopt, OptionParsingStrategy::singleValue);
}

FlagDefinition flag(const std::string& label) {
  return FlagDefinition::make(label, {FlagwrightName::long_(label)}, std::nullopt);
}

TEST(FlagwrightNameTest, OnlyAliasCasesAreAliases) {
  EXPECT_FALSE(FlagwrightName::short_("j").isAlias());
  EXPECT_FALSE(FlagwrightName::long_("json").isAlias());
  EXPECT_TRUE(FlagwrightName::aliasShort("J").isAlias());
  EXPECT_TRUE(FlagwrightName::aliasLong("json-output").isAlias());
}

// Equality covers the kind of name as well as its text. The parser's lookup, in contrast, goes by
// the text alone.
TEST(FlagwrightNameTest, ShortAndLongWithTheSameTextDiffer) {
  EXPECT_NE(FlagwrightName::short_("l"), FlagwrightName::long_("l"));
  EXPECT_EQ(FlagwrightName::long_("l"), FlagwrightName::long_("l"));
}

// The tree is outer with the groups {group, sibling}, and group holds inner. Depth first means
// inner comes before sibling, although sibling sits one level higher. Arguments, options and flags
// are each gathered in this same order.
TEST(CommandSignatureTest, FlattenedTakesGroupsDepthFirstAfterOwnEntries) {
  CommandSignature inner{{ArgumentDefinition::make("innerArg", std::nullopt, true)}, {option("inner")},
                         {flag("innerFlag")}, {}};
  CommandSignature group{{}, {option("group")}, {flag("groupFlag")}, {inner}};
  CommandSignature sibling{{}, {option("sibling")}, {}, {}};
  CommandSignature outer{{ArgumentDefinition::make("outerArg", std::nullopt, false)}, {option("outer")},
                         {flag("outerFlag")}, {group, sibling}};

  const CommandSignature flat = outer.flattened();

  EXPECT_EQ(labels_of(flat.options), (std::vector<std::string>{"outer", "group", "inner", "sibling"}));
  EXPECT_EQ(labels_of(flat.flags), (std::vector<std::string>{"outerFlag", "groupFlag", "innerFlag"}));
  ASSERT_EQ(flat.arguments.size(), 2u);
  EXPECT_EQ(flat.arguments[0].label, "outerArg");
  EXPECT_EQ(flat.arguments[1].label, "innerArg");
  // The groups' content has moved into the flat lists; keeping the groups as well would describe
  // each entry twice.
  EXPECT_TRUE(flat.optionGroups.empty());
}

TEST(CommandSignatureTest, FlattenedLeavesAGrouplessSignatureUnchanged) {
  CommandSignature plain{{ArgumentDefinition::make("a", "help", true)}, {option("o")}, {flag("f")}, {}};
  // Whole-value equality also covers help texts and the optional mark of the argument, which the
  // label lists above would miss.
  EXPECT_EQ(plain.flattened(), plain);
}

// The signature's own entries keep their positions and the standard ones follow: one own flag plus
// two makes three, one own option plus one makes two. Arguments are untouched. The full
// definitions are compared, so changing a standard name or help text means changing this test.
TEST(CommandSignatureTest, StandardRuntimeFlagsAreAppendedAfterOwnEntries) {
  CommandSignature own{{ArgumentDefinition::make("a", std::nullopt, false)}, {option("list")}, {flag("force")}, {}};

  const CommandSignature result = own.withStandardRuntimeFlags();

  EXPECT_EQ(result.arguments, own.arguments);
  ASSERT_EQ(result.flags.size(), 3u);
  EXPECT_EQ(result.flags[0], own.flags[0]);
  EXPECT_EQ(result.flags[1],
            FlagDefinition::make("verbose", {FlagwrightName::short_("v"), FlagwrightName::long_("verbose")},
                                 "Enable verbose logging"));
  EXPECT_EQ(result.flags[2],
            FlagDefinition::make("jsonOutput",
                                 {FlagwrightName::long_("json"), FlagwrightName::short_("j"),
                                  FlagwrightName::aliasLong("json-output"), FlagwrightName::aliasLong("jsonOutput")},
                                 "Emit machine-readable JSON output"));
  ASSERT_EQ(result.options.size(), 2u);
  EXPECT_EQ(result.options[0], own.options[0]);
  EXPECT_EQ(result.options[1],
            OptionDefinition::make("logLevel", {FlagwrightName::long_("log-level"), FlagwrightName::aliasLong("logLevel")},
                                   "Set log level (trace|verbose|debug|info|warning|error|critical)",
                                   OptionParsingStrategy::singleValue));
}

// Each call appends blindly, so a caller must apply it once per signature.
TEST(CommandSignatureTest, StandardRuntimeFlagsTwiceAreNotDeduplicated) {
  const CommandSignature twice = CommandSignature{}.withStandardRuntimeFlags().withStandardRuntimeFlags();
  EXPECT_EQ(labels_of(twice.flags), (std::vector<std::string>{"verbose", "jsonOutput", "verbose", "jsonOutput"}));
  EXPECT_EQ(labels_of(twice.options), (std::vector<std::string>{"logLevel", "logLevel"}));
}

}  // namespace
}  // namespace flagwright
