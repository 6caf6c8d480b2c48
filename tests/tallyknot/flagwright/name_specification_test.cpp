/*
 * Checks how a member's label turns into command-line names. normalized_long_name makes the dashed
 * lower-case form, sanitized_label strips an underscore, and names_for maps a list of
 * NameSpecification values to FlagwrightName values for one label. Specifications without a text
 * of their own derive it from the label; the others ignore the label.
 */
#include "flagwright/name_specification.hpp"

#include <gtest/gtest.h>

namespace flagwright {
namespace {

// The name field becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct NormalizeCase {
  const char* name;
  const char* label;
  const char* expected;
};

class NormalizeTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, DerivesTheLongName) {
  EXPECT_EQ(detail::normalized_long_name(GetParam().label), GetParam().expected);
}

// A dash goes in where a capital follows a lower-case letter or digit, and before the last capital
// of a run when a lower-case letter follows: "IOBuffer" splits before B. Separators collapse to
// one dash and vanish at the ends. A full stop is no separator, so "a.B" gains no dash.
const NormalizeCase kNormalizeCases[] = {
    {"Empty", "", ""},
    {"CamelCase", "jsonOutput", "json-output"},
    {"CamelCaseShort", "dryRun", "dry-run"},
    {"AcronymThenWord", "IOBuffer", "io-buffer"},
    {"LongAcronymThenWord", "XMLParser", "xml-parser"},
    {"DigitEndsAWord", "version2Name", "version2-name"},
    {"Underscore", "log_level", "log-level"},
    {"CapitalisedWords", "Log Level", "log-level"},
    {"AcronymOnly", "ID", "id"},
    {"DashesAtTheEnds", "-x-", "x"},
    {"RepeatedSeparators", "a__b", "a-b"},
    {"SeparatorsOnly", "__", ""},
    {"AlreadyKebab", "already-kebab", "already-kebab"},
    {"UnicodeLetters", "\u00c9tatCivil", "\u00e9tat-civil"},
    {"TitlecaseLetterCountsAsUppercase", "\u01c5ungla", "\u01c6ungla"},
    {"AnyDecimalDigitEndsAWord", "item\u0663Count", "item\u0663-count"},
    {"OtherCharactersKeptLowered", "a.B", "a.b"},
};

INSTANTIATE_TEST_SUITE_P(NameSpecification, NormalizeTest, testing::ValuesIn(kNormalizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Six specifications give seven names, because shortAndLong yields two. Repeats stay in:
// "all-items" occurs three times.
TEST(NameSpecificationTest, SpecificationsMapInOrder) {
  const std::vector<FlagwrightName> names = detail::names_for(
      {NameSpecification::short_("a"), NameSpecification::automatic(), NameSpecification::customLong("all"),
       NameSpecification::long_("every"), NameSpecification::long_(), NameSpecification::shortAndLong()},
      "allItems");
  EXPECT_EQ(names, (std::vector<FlagwrightName>{FlagwrightName::short_("a"), FlagwrightName::long_("all-items"),
                                                FlagwrightName::long_("all"), FlagwrightName::long_("every"),
                                                FlagwrightName::long_("all-items"), FlagwrightName::short_("a"),
                                                FlagwrightName::long_("all-items")}));
}

TEST(NameSpecificationTest, AllowingJoinedChangesNothing) {
  EXPECT_EQ(detail::names_for({NameSpecification::customShort("q", true)}, "quiet"),
            detail::names_for({NameSpecification::customShort("q", false)}, "quiet"));
  EXPECT_EQ(detail::names_for({NameSpecification::customShort("q", true)}, "quiet"),
            std::vector<FlagwrightName>{FlagwrightName::short_("q")});
}

// With no first character to take, the short name falls back to "x", while the long name stays
// empty.
TEST(NameSpecificationTest, ShortAndLongOnAnEmptyLabel) {
  EXPECT_EQ(detail::names_for({NameSpecification::shortAndLong()}, ""),
            (std::vector<FlagwrightName>{FlagwrightName::short_("x"), FlagwrightName::long_("")}));
}

// The letter e and the combining accent U+0301 are two code points but one visible character, so
// cutting after the first would lose the accent.
TEST(NameSpecificationTest, ShortAndLongTakesAWholeFirstCharacter) {
  EXPECT_EQ(detail::names_for({NameSpecification::shortAndLong()}, "e\u0301clair")[0], FlagwrightName::short_("e\u0301"));
}

// Just one underscore goes, and only from the front, so "__force" keeps its second.
TEST(NameSpecificationTest, SanitizedLabelDropsOneLeadingUnderscore) {
  EXPECT_EQ(detail::sanitized_label("_force"), "force");
  EXPECT_EQ(detail::sanitized_label("__force"), "_force");
  EXPECT_EQ(detail::sanitized_label("force_"), "force_");
}

}  // namespace
}  // namespace flagwright
